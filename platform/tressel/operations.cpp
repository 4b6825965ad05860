// libtressel: the store operations of tressel/store.h, each one call on the
// process's connection (connection.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "connection.h"
#include "frontend/bounded_text.h"
#include "tressel/store.h"

using tressel_connection::error_of;
using tressel_connection::LockWait;
using tressel_connection::open_connection;
using tressel_connection::reused_statement;
using tressel_connection::ReusedStatement;
using tressel_connection::Session;
using tressel_connection::with_store;

namespace {

constexpr const char *kCreateTable =
    "CREATE TABLE IF NOT EXISTS parameters("
    "name TEXT PRIMARY KEY NOT NULL, "
    "value TEXT NOT NULL, "
    "read_only INTEGER NOT NULL DEFAULT 0"
    ") WITHOUT ROWID";

// A prepared statement for one call: its own, finalized at the end of the
// call, or one of the kept connection's reused statements, reset (which
// ends the read it may hold open) and kept.
struct Statement {
  sqlite3_stmt *stmt = nullptr;
  bool reused = false;
  Statement() = default;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() {
    if (!reused) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// One or more segments of [A-Za-z0-9_-] joined by single dots, at most
// kTresselMaxName bytes.
bool valid_name(const char *name) {
  if (name == nullptr) return false;
  bool segment_start = true;
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    if (length == kTresselMaxName) return false;
    if (name[length] == '.') {
      if (segment_start) return false;
      segment_start = true;
    } else if (name_char(name[length])) {
      segment_start = false;
    } else {
      return false;
    }
  }
  return !segment_start;
}

bool valid_value(const char *value) {
  return value != nullptr && strnlen(value, kTresselMaxValue + 1) <= kTresselMaxValue;
}

// The half-open name range of a group's members: [group".", group"/"), as
// '/' follows '.' in byte order. Exact under SQLite's binary collation, so
// no LIKE wildcard can widen it.
struct GroupRange {
  char low[kTresselMaxName + 2];
  char high[kTresselMaxName + 2];
};

void group_range(const char *group, GroupRange *range) {
  // A valid name fits: at most kTresselMaxName bytes, one more and the NUL.
  const size_t length = strlen(group);
  memcpy(range->low, group, length);
  memcpy(range->high, group, length);
  range->low[length] = '.';
  range->high[length] = '/';
  range->low[length + 1] = '\0';
  range->high[length + 1] = '\0';
}

// Prepares `sql` and binds `texts` to ?1, ?2, ... in order. The texts stay
// the caller's and must outlive the statement. On the kept connection the
// statement is prepared once per connection and reused (reused_statement).
// Returns SQLite's result code.
int prepare_statement(sqlite3 *db, const char *sql, std::initializer_list<const char *> texts,
                      Statement *statement) {
  int rc = SQLITE_OK;
  ReusedStatement *slot = reused_statement(db, sql);
  if (slot != nullptr && slot->sql == nullptr) {
    rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot->stmt, nullptr);
    if (rc == SQLITE_OK) slot->sql = sql;
  }
  if (slot != nullptr && slot->sql == sql) {
    statement->stmt = slot->stmt;
    statement->reused = true;
  } else if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db, sql, -1, &statement->stmt, nullptr);
  }
  int index = 1;
  for (const char *text : texts) {
    if (rc != SQLITE_OK) break;
    rc = sqlite3_bind_text(statement->stmt, index++, text, -1, SQLITE_STATIC);
  }
  return rc;
}

int32_t prepare(sqlite3 *db, const char *sql, std::initializer_list<const char *> texts,
                Statement *statement) {
  return error_of(prepare_statement(db, sql, texts, statement));
}

// Runs a statement that takes no parameters and returns no row, as
// sqlite3_exec would, but prepared once on the kept connection.
int exec_reused(sqlite3 *db, const char *sql) {
  Statement statement;
  int rc = prepare_statement(db, sql, {}, &statement);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement.stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Steps a statement that returns no row.
int32_t run(const Statement &statement) {
  const int rc = sqlite3_step(statement.stmt);
  return rc == SQLITE_DONE ? TRESSEL_OK : error_of(rc);
}

// The work of one write in one BEGIN IMMEDIATE transaction: the write lock is
// taken up front, waiting within the busy timeout, so no other writer can
// slip in between a check and a write. TRESSEL_OK only when COMMIT returned OK.
template <typename Work>
int32_t transaction(sqlite3 *db, Work work) {
  int rc = exec_reused(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return error_of(rc);
  int32_t result = work(db);
  if (result == TRESSEL_OK) {
    rc = exec_reused(db, "COMMIT");
    if (rc == SQLITE_OK) return TRESSEL_OK;
    result = error_of(rc);
    if (result == TRESSEL_OK) result = TRESSEL_FAILED;
  }
  if (sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return result;
}

// Runs `work` (a TresselError from the connection) in one transaction on the
// store. `wal` first switches the file to write-ahead logging (init).
template <typename Work>
int32_t write_transaction(int32_t timeout_seconds, bool wal, Work work) {
  Session session;
  int32_t result = session.open(timeout_seconds);
  if (result == TRESSEL_OK && wal) {
    result = error_of(sqlite3_exec(session.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
  }
  if (result == TRESSEL_OK) result = transaction(session.db, work);
  // Acknowledged from here on, whatever the tidying after it does.
  if (result == TRESSEL_OK) session.committed();
  session.end(result);
  return result;
}

// Runs one statement in a write transaction; `unchanged` is the result when
// it changed no row.
int32_t write_one(int32_t timeout_seconds, const char *sql,
                  std::initializer_list<const char *> texts, int32_t unchanged) {
  return write_transaction(timeout_seconds, false, [&](sqlite3 *db) -> int32_t {
    Statement statement;
    int32_t step = prepare(db, sql, texts, &statement);
    if (step == TRESSEL_OK) step = run(statement);
    if (step != TRESSEL_OK) return step;
    return sqlite3_changes(db) == 0 ? unchanged : TRESSEL_OK;
  });
}

int32_t insert_default(sqlite3 *db, const TresselParameter &parameter) {
  if (!valid_name(parameter.name) || !valid_value(parameter.value)) return TRESSEL_INVALID;
  Statement insert;
  const int32_t result =
      prepare(db, "INSERT OR IGNORE INTO parameters(name, value) VALUES(?1, ?2)",
              {parameter.name, parameter.value}, &insert);
  return result != TRESSEL_OK ? result : run(insert);
}

// The table and the defaults that are missing.
int32_t fill_store(sqlite3 *db, const TresselParameter *defaults, size_t count) {
  int32_t step = error_of(sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr));
  for (size_t i = 0; step == TRESSEL_OK && i < count; ++i) {
    step = insert_default(db, defaults[i]);
  }
  return step;
}

// create_store's result when another process made the store meanwhile.
constexpr int32_t kStoreAppeared = -1;

// Syncs the folder that holds `path`, so that a new name in it lasts.
void sync_folder_of(const char *path) {
  char folder[PATH_MAX];
  const char *slash = strrchr(path, '/');
  const int32_t written =
      slash == nullptr ? format_text(folder, sizeof folder, ".")
      : slash == path  ? format_text(folder, sizeof folder, "/")
                       : format_text(folder, sizeof folder, "%.*s",
                                     static_cast<int>(slash - path), path);
  if (written != 0) return;
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Makes a new store at `path` all or nothing: built whole in a file of its
// own next to it (write-ahead logging, table and defaults in one
// transaction, the log copied in), which then gets the store's name with
// link(), which never replaces a file. A process killed meanwhile leaves no
// store at `path`, only its "<path>.init-<pid>" files. kStoreAppeared when
// the name was taken meanwhile.
template <typename Fill>
int32_t create_store(const char *path, int32_t timeout_seconds, Fill fill) {
  char temp[PATH_MAX];
  char temp_log[PATH_MAX];
  char temp_index[PATH_MAX];
  const int pid = static_cast<int>(getpid());
  if (format_text(temp, sizeof temp, "%s.init-%d", path, pid) != 0 ||
      format_text(temp_log, sizeof temp_log, "%s.init-%d-wal", path, pid) != 0 ||
      format_text(temp_index, sizeof temp_index, "%s.init-%d-shm", path, pid) != 0) {
    return TRESSEL_UNAVAILABLE;
  }
  for (const char *leftover : {temp, temp_log, temp_index}) unlink(leftover);
  LockWait wait;
  sqlite3 *db = nullptr;
  int32_t result = open_connection(temp, true, timeout_seconds, &wait, &db);
  if (result == TRESSEL_OK) {
    result = error_of(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
  }
  if (result == TRESSEL_OK) result = transaction(db, fill);
  if (result == TRESSEL_OK) {
    result = error_of(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                                nullptr));
  }
  sqlite3_close_v2(db);
  // Everything is in the file now; the emptied log and its index go.
  unlink(temp_log);
  unlink(temp_index);
  if (result == TRESSEL_OK && link(temp, path) != 0) {
    result = errno == EEXIST ? kStoreAppeared : TRESSEL_UNAVAILABLE;
  }
  if (result == TRESSEL_OK) sync_folder_of(path);
  unlink(temp);
  return result;
}

}  // namespace

const char *tressel_error_text(int32_t error) {
  switch (error) {
    case TRESSEL_OK:
      return "success";
    case TRESSEL_NOT_FOUND:
      return "not found";
    case TRESSEL_READ_ONLY:
      return "read-only parameter";
    case TRESSEL_UNAVAILABLE:
      return "store cannot be opened or written, or is not a valid store";
    case TRESSEL_BUSY:
      return "store stayed locked past the timeout";
    case TRESSEL_INVALID:
      return "invalid name, value or options";
    default:
      return "store operation failed";
  }
}

int32_t tressel_get(const char *name, int32_t timeout_seconds, char **value) {
  if (!valid_name(name) || value == nullptr) return TRESSEL_INVALID;
  return with_store(timeout_seconds, [&](sqlite3 *db) -> int32_t {
    Statement select;
    const int32_t result =
        prepare(db, "SELECT value FROM parameters WHERE name = ?1", {name}, &select);
    if (result != TRESSEL_OK) return result;
    const int rc = sqlite3_step(select.stmt);
    if (rc == SQLITE_DONE) return TRESSEL_NOT_FOUND;
    if (rc != SQLITE_ROW) return error_of(rc);
    const unsigned char *text = sqlite3_column_text(select.stmt, 0);
    const size_t length = static_cast<size_t>(sqlite3_column_bytes(select.stmt, 0));
    if (text == nullptr) return TRESSEL_FAILED;  // out of memory converting the value
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) return TRESSEL_FAILED;
    memcpy(copy, text, length);
    copy[length] = '\0';
    *value = copy;
    return TRESSEL_OK;
  });
}

int32_t tressel_set(const char *name, const char *value, int32_t timeout_seconds) {
  if (!valid_name(name) || !valid_value(value)) return TRESSEL_INVALID;
  // Creates the parameter or replaces its value, unless it is read-only: then
  // no row changes.
  return write_one(timeout_seconds,
                   "INSERT INTO parameters(name, value) VALUES(?1, ?2) "
                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value WHERE read_only = 0",
                   {name, value}, TRESSEL_READ_ONLY);
}

int32_t tressel_set_read_only(const char *name, bool read_only, int32_t timeout_seconds) {
  if (!valid_name(name)) return TRESSEL_INVALID;
  return write_one(timeout_seconds, "UPDATE parameters SET read_only = ?2 WHERE name = ?1",
                   {name, read_only ? "1" : "0"}, TRESSEL_NOT_FOUND);
}

int32_t tressel_delete_group(const char *group, int32_t timeout_seconds) {
  if (!valid_name(group)) return TRESSEL_INVALID;
  GroupRange range;
  group_range(group, &range);
  return write_transaction(timeout_seconds, false, [&](sqlite3 *db) -> int32_t {
    // A group with a read-only member is refused whole: nothing is deleted.
    Statement check;
    const int32_t step = prepare(db,
                                 "SELECT count(*), coalesce(max(read_only), 0) FROM parameters "
                                 "WHERE name >= ?1 AND name < ?2",
                                 {range.low, range.high}, &check);
    if (step != TRESSEL_OK) return step;
    const int rc = sqlite3_step(check.stmt);
    if (rc != SQLITE_ROW) return error_of(rc);
    if (sqlite3_column_int64(check.stmt, 0) == 0) return TRESSEL_NOT_FOUND;
    if (sqlite3_column_int64(check.stmt, 1) != 0) return TRESSEL_READ_ONLY;
    Statement remove;
    const int32_t prepared =
        prepare(db, "DELETE FROM parameters WHERE name >= ?1 AND name < ?2",
                {range.low, range.high}, &remove);
    return prepared != TRESSEL_OK ? prepared : run(remove);
  });
}

int32_t tressel_list(const char *prefix, TresselVisit visit, void *context,
                     int32_t timeout_seconds) {
  const bool everything = prefix == nullptr || prefix[0] == '\0';
  if ((!everything && !valid_name(prefix)) || visit == nullptr) return TRESSEL_INVALID;
  GroupRange range = {};
  if (!everything) group_range(prefix, &range);
  return with_store(timeout_seconds, [&](sqlite3 *db) -> int32_t {
    Statement select;
    const int32_t result =
        everything ? prepare(db, "SELECT name, value FROM parameters ORDER BY name", {}, &select)
                   : prepare(db,
                             "SELECT name, value FROM parameters "
                             "WHERE name = ?1 OR (name >= ?2 AND name < ?3) ORDER BY name",
                             {prefix, range.low, range.high}, &select);
    if (result != TRESSEL_OK) return result;
    // One statement: the whole listing comes from one snapshot of the store.
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
      const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(select.stmt, 0));
      const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(select.stmt, 1));
      if (name == nullptr || value == nullptr) return TRESSEL_FAILED;
      visit(name, value, context);
    }
    return rc == SQLITE_DONE ? TRESSEL_OK : error_of(rc);
  });
}

int32_t tressel_init(const TresselParameter *defaults, size_t count, int32_t timeout_seconds) {
  if (defaults == nullptr && count > 0) return TRESSEL_INVALID;
  if (timeout_seconds < 0 || timeout_seconds > kTresselMaxTimeout) return TRESSEL_INVALID;
  auto fill = [&](sqlite3 *db) { return fill_store(db, defaults, count); };
  const char *path = tressel_path();
  struct stat file;
  if (stat(path, &file) != 0 && errno == ENOENT) {
    const int32_t result = create_store(path, timeout_seconds, fill);
    if (result != kStoreAppeared) return result;
  }
  // An existing store (or a file an earlier init left without its table):
  // the missing table and defaults in one transaction, nothing changed.
  return write_transaction(timeout_seconds, true, fill);
}

