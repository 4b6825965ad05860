// libtressel: the parameter store on one SQLite database file.
//
// Parameters are dotted names with text values and a read-only flag, in one
// table. A process keeps one connection: the first call opens it and later
// calls reuse it, so only the first pays for opening the file and reading the
// schema. A call opens a new one when TRESSEL_DB names another file than
// before, when the file at that path is no longer the one opened (replaced or
// removed), or after a failure that may come from the connection itself
// (corrupt file, I/O error, not a store). A forked child closes the
// connection it inherited before doing anything else (see close_in_child).
// The connection is left open at exit: closing does nothing the exit does not
// (no checkpoint, see open_connection), and tressel_release closes it for a
// long-running process that wants to let go of the file.
//
// Durability and concurrency rest on SQLite: the file is in write-ahead
// logging mode (set when tresselctl init creates it), every connection runs
// with synchronous=FULL, every write is one BEGIN IMMEDIATE transaction, and
// every lock wait is bounded by the caller's timeout (see wait_for_lock). A
// write is acknowledged only once its COMMIT has returned, i.e. once the log
// has been synced.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>

#include "frontend/tressel.h"
#include "tressel/store.h"

namespace {

// Word 0 of a record that cli_resetOptions filled ("TRS1"): a record that was
// never reset is refused instead of read as garbage.
constexpr int32_t kOptionsMarker = 0x54525331;

constexpr const char *kCreateTable =
    "CREATE TABLE IF NOT EXISTS parameters("
    "name TEXT PRIMARY KEY NOT NULL, "
    "value TEXT NOT NULL, "
    "read_only INTEGER NOT NULL DEFAULT 0"
    ") WITHOUT ROWID";

// Memory statistics cost a lock and bookkeeping on every allocation, and
// nothing here reads them. Set at start-up: it takes effect only before
// SQLite initialises, and no other thread can be running yet.
[[maybe_unused]] const int memory_statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// A prepared statement for one call: its own, finalized at the end of the
// call, or one of the cached connection's reused statements, reset (which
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

int32_t error_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return TRESSEL_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return TRESSEL_BUSY;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_ERROR:  // our statements are fixed: this is a file without our table
      return TRESSEL_UNAVAILABLE;
    default:
      return TRESSEL_FAILED;
  }
}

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

// A connection's waits for locks that other processes hold: each wait ends
// after the call's timeout. SQLite calls wait_for_lock whenever a lock it
// needs is taken, with the number of earlier calls in this wait.
struct LockWait {
  int64_t timeout_ns = 0;
  int64_t deadline_ns = 0;
};

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Naps 1 ms at a time and asks to be tried again until the deadline. A
// process that writes back to back, its connection kept, frees the write
// lock only for microseconds between its transactions; SQLite's own waiting
// looks every 100 ms after the first few tries and would miss those gaps
// until the timeout ran out.
int wait_for_lock(void *context, int earlier_calls) {
  constexpr int64_t kNapNs = 1000000;
  auto *wait = static_cast<LockWait *>(context);
  const int64_t now = monotonic_ns();
  if (earlier_calls == 0) wait->deadline_ns = now + wait->timeout_ns;
  if (now >= wait->deadline_ns) return 0;
  const int64_t nap = wait->deadline_ns - now < kNapNs ? wait->deadline_ns - now : kNapNs;
  const timespec duration = {0, static_cast<long>(nap)};
  nanosleep(&duration, nullptr);
  return 1;
}

// Makes `db` wait at most timeout_seconds for each lock.
void set_lock_wait(sqlite3 *db, int32_t timeout_seconds, LockWait *wait) {
  wait->timeout_ns = static_cast<int64_t>(timeout_seconds) * 1000000000;
  sqlite3_busy_handler(db, wait_for_lock, wait);
}

// Opens the store at `path` and sets the connection up for this library's
// calls; on failure *db is null. `wait` must outlive the connection.
int32_t open_connection(const char *path, bool create, int32_t timeout_seconds, LockWait *wait,
                        sqlite3 **db) {
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path, db, flags, nullptr);
  if (rc == SQLITE_OK) {
    // The set-up below reads the schema: it waits for locks like any call.
    set_lock_wait(*db, timeout_seconds, wait);
    // With one process per request, the last connection to close would
    // checkpoint the log under an exclusive lock on the database file, and
    // every process opening meanwhile, readers too, would have to wait it
    // out. Closing leaves the log alone instead: writes empty it themselves
    // (see truncate_log) without that lock.
    sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A fallback for when truncate_log keeps meeting other processes: commits
    // checkpoint once the log holds this many pages (SQLite's default: 1000).
    sqlite3_wal_autocheckpoint(*db, 100);
    // synchronous=FULL does not persist in the file: every connection sets it.
    rc = sqlite3_exec(*db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) return TRESSEL_OK;
  const int32_t result = *db == nullptr ? TRESSEL_FAILED : error_of(rc);
  sqlite3_close_v2(*db);
  *db = nullptr;
  return result == TRESSEL_OK ? TRESSEL_FAILED : result;
}

// The process's connection, kept from one call to the next, and what it was
// opened on. Guarded by cache_mutex.
struct CachedConnection {
  sqlite3 *db = nullptr;
  LockWait wait;
  pid_t pid = 0;
  dev_t device = 0;
  ino_t inode = 0;
  char path[PATH_MAX] = {};
  // This process committed to the log since it was last copied into the file.
  bool log_pending = false;
};
CachedConnection cache;
std::mutex cache_mutex;
bool fork_handler_installed = false;
bool exit_handler_installed = false;

void truncate_log(sqlite3 *db);

// Copies the log of this process's writes into the file, once, at the end of
// its work with the connection. Not in a forked child: the writes were the
// parent's.
void copy_pending_log() {
  if (cache.db != nullptr && cache.log_pending && cache.pid == getpid()) truncate_log(cache.db);
  cache.log_pending = false;
}

// The cached connection's statements, each prepared at its first use and
// reused by the process's later calls: preparing a statement costs several
// times what running it does, and a program makes a dozen calls. Keyed by
// the address of their text (this file's literals). Used only by the thread
// that holds cache_mutex, whose cached connection is statements_db.
struct ReusedStatement {
  const char *sql;
  sqlite3_stmt *stmt;
};
ReusedStatement reused_statements[12];
thread_local sqlite3 *statements_db = nullptr;

// Before the connection closes: a statement left unfinalized would keep it
// open, with its locks and SQLite's bookkeeping of the file.
void finalize_reused_statements() {
  for (ReusedStatement &r : reused_statements) {
    sqlite3_finalize(r.stmt);
    r = {};
  }
}

void close_cached() {
  copy_pending_log();
  finalize_reused_statements();
  sqlite3_close_v2(cache.db);
  cache.db = nullptr;
}

// At exit: the copy of the log after the process's last write. The
// connection itself is left for the exit to release.
void copy_log_at_exit() {
  if (!cache_mutex.try_lock()) return;
  copy_pending_log();
  cache_mutex.unlock();
}

// Runs in the child of every fork() once a connection has been cached. The
// child holds none of the parent's POSIX locks, yet SQLite's bookkeeping of
// the file, shared by every connection of a process to that file, came
// across saying it holds a shared lock: a connection the child opened next,
// through this library or SQLite directly, would then skip taking its own
// locks on the file. Closing the inherited connection takes that
// bookkeeping away, and is harmless to the parent: the child releases locks
// it never held and closes its own copies of the descriptors, and with
// checkpoint-on-close off nothing is written or deleted. If another thread
// was inside a call at the fork the mutex stays taken in the child; later
// calls there then open a connection of their own each.
void close_in_child() {
  if (!cache_mutex.try_lock()) return;
  close_cached();
  cache_mutex.unlock();
}

// Whether the cached connection is still the one for `path` in this process.
// A child made without running fork handlers finds it here, by the process
// id, and closes it as close_in_child would have.
bool cache_fits(const char *path) {
  if (cache.pid != getpid() || strcmp(cache.path, path) != 0) return false;
  struct stat file;
  return stat(path, &file) == 0 && file.st_dev == cache.device && file.st_ino == cache.inode;
}

// One call's connection: the process's cached one, or, while another thread
// is using that, one of the call's own, closed when the call ends.
class Session {
 public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  ~Session() {
    if (cached_) {
      statements_db = nullptr;
      cache_mutex.unlock();
    } else {
      sqlite3_close_v2(db);
    }
  }

  int32_t open(int32_t timeout_seconds, bool create) {
    if (timeout_seconds < 0 || timeout_seconds > kTresselMaxTimeout) return TRESSEL_INVALID;
    const char *path = tressel_path();
    if (!cache_mutex.try_lock()) {
      return open_connection(path, create, timeout_seconds, &own_wait_, &db);
    }
    cached_ = true;
    if (cache.db != nullptr && !cache_fits(path)) close_cached();
    if (cache.db == nullptr) {
      const int32_t result = open_cached(path, create, timeout_seconds);
      if (result != TRESSEL_OK) return result;
    }
    db = cache.db;
    statements_db = db;
    set_lock_wait(db, timeout_seconds, &cache.wait);
    return TRESSEL_OK;
  }

  // Drops the cached connection after a failure that may lie in it, or in
  // the file it has open, so that the next call starts afresh; also when a
  // transaction could not be ended.
  void end(int32_t result) {
    if (!cached_ || db == nullptr) return;
    if (result == TRESSEL_UNAVAILABLE || result == TRESSEL_FAILED ||
        sqlite3_get_autocommit(db) == 0) {
      close_cached();
    }
  }

  // The process's cached connection, rather than one of the call's own.
  bool cached() const { return cached_; }

  sqlite3 *db = nullptr;

 private:
  int32_t open_cached(const char *path, bool create, int32_t timeout_seconds) {
    const size_t length = strlen(path);
    // The system opens no longer path either.
    if (length >= sizeof cache.path) return TRESSEL_UNAVAILABLE;
    // The file is looked at before it is opened: if it is replaced in
    // between, the next call sees a stranger and opens again.
    struct stat file;
    bool known = stat(path, &file) == 0;
    const int32_t result = open_connection(path, create, timeout_seconds, &cache.wait, &cache.db);
    if (result != TRESSEL_OK) return result;
    if (!known) known = stat(path, &file) == 0;  // created just now
    memcpy(cache.path, path, length + 1);
    cache.pid = getpid();
    cache.device = known ? file.st_dev : 0;
    cache.inode = known ? file.st_ino : 0;
    if (!fork_handler_installed) {
      fork_handler_installed = pthread_atfork(nullptr, nullptr, close_in_child) == 0;
    }
    return TRESSEL_OK;
  }

  bool cached_ = false;
  LockWait own_wait_;
};

// Runs `work` (a TresselError from the connection) on the store.
template <typename Work>
int32_t with_store(int32_t timeout_seconds, bool create, Work work) {
  Session session;
  int32_t result = session.open(timeout_seconds, create);
  if (result == TRESSEL_OK) result = work(session.db);
  session.end(result);
  return result;
}

// Prepares `sql` and binds `texts` to ?1, ?2, ... in order. The texts stay
// the caller's and must outlive the statement.
// On the cached connection the statement is prepared once per connection
// and reused (see reused_statements). Returns SQLite's result code.
int prepare_statement(sqlite3 *db, const char *sql, std::initializer_list<const char *> texts,
                      Statement *statement) {
  int rc = SQLITE_OK;
  ReusedStatement *slot = nullptr;
  if (db == statements_db) {
    for (ReusedStatement &r : reused_statements) {
      if (r.sql == sql || (r.sql == nullptr && slot == nullptr)) slot = &r;
      if (r.sql == sql) break;
    }
  }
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
// sqlite3_exec would, but prepared once on the cached connection.
int exec_reused(sqlite3 *db, const char *sql) {
  Statement statement;
  int rc = prepare_statement(db, sql, {}, &statement);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement.stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Copies the log into the database file and cuts the log to zero bytes, if
// that can be done at once; otherwise a later process does it. A process that
// opens the store while no other has it open rebuilds its index of the log by
// reading the whole log, so a log left to grow would make every request
// slower. Each copy syncs the log and the file, so a process copies once,
// after its last write (at exit, or when it lets go of the connection), not
// after every commit.
void truncate_log(sqlite3 *db) {
  sqlite3_busy_handler(db, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// After a committed write on `session`: the cached connection leaves the
// copy of the log for later; a call's own connection, closed right after,
// copies now.
void after_commit(Session *session) {
  if (!session->cached()) {
    truncate_log(session->db);
    return;
  }
  cache.log_pending = true;
  if (!exit_handler_installed) exit_handler_installed = atexit(copy_log_at_exit) == 0;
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
  int32_t result = session.open(timeout_seconds, false);
  if (result == TRESSEL_OK && wal) {
    result = error_of(sqlite3_exec(session.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
  }
  if (result == TRESSEL_OK) result = transaction(session.db, work);
  // Acknowledged from here on, whatever the tidying after it does.
  if (result == TRESSEL_OK) after_commit(&session);
  session.end(result);
  return result;
}

// Steps a statement that returns no row.
int32_t run(const Statement &statement) {
  const int rc = sqlite3_step(statement.stmt);
  return rc == SQLITE_DONE ? TRESSEL_OK : error_of(rc);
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
  const int n = slash == nullptr ? snprintf(folder, sizeof folder, ".")
                : slash == path  ? snprintf(folder, sizeof folder, "/")
                                 : snprintf(folder, sizeof folder, "%.*s",
                                            static_cast<int>(slash - path), path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof folder) return;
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
  const int n = snprintf(temp, sizeof temp, "%s.init-%d", path, pid);
  const int nl = snprintf(temp_log, sizeof temp_log, "%s.init-%d-wal", path, pid);
  const int ni = snprintf(temp_index, sizeof temp_index, "%s.init-%d-shm", path, pid);
  if (n < 0 || nl < 0 || ni < 0 || static_cast<size_t>(nl) >= sizeof temp_log ||
      static_cast<size_t>(ni) >= sizeof temp_index) {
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

const char *tressel_path() {
  const char *path = getenv("TRESSEL_DB");
  return path != nullptr && path[0] != '\0' ? path : kTresselDefaultPath;
}

int32_t tressel_get(const char *name, int32_t timeout_seconds, char **value) {
  if (!valid_name(name) || value == nullptr) return TRESSEL_INVALID;
  return with_store(timeout_seconds, false, [&](sqlite3 *db) -> int32_t {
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
  return with_store(timeout_seconds, false, [&](sqlite3 *db) -> int32_t {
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

void tressel_release() {
  const std::lock_guard<std::mutex> lock(cache_mutex);
  close_cached();
}

// The camera programs' interface: the options record gives the lock timeout,
// the error word gets the TresselError.

namespace {

int32_t timeout_of(const ParamStoreOptions *options, int32_t *timeout_seconds) {
  if (options == nullptr || options->word[0] != kOptionsMarker) return TRESSEL_INVALID;
  *timeout_seconds = options->word[1];
  return TRESSEL_OK;
}

int report(int32_t result, int32_t *error) {
  if (error != nullptr) *error = result;
  return result == TRESSEL_OK ? 0 : -1;
}

}  // namespace

int cli_resetOptions(ParamStoreOptions *options) {
  if (options == nullptr) return -1;
  *options = {};
  options->word[0] = kOptionsMarker;
  options->word[1] = kTresselDefaultTimeout;
  return 0;
}

char *cli_getCustomParam(const char *name, ParamStoreOptions *options, int32_t *error) {
  char *value = nullptr;
  int32_t timeout_seconds = 0;
  int32_t result = timeout_of(options, &timeout_seconds);
  if (result == TRESSEL_OK) result = tressel_get(name, timeout_seconds, &value);
  report(result, error);
  return result == TRESSEL_OK ? value : nullptr;
}

int cli_setCustomParam(const char *name, const char *value, ParamStoreOptions *options,
                       int32_t *error) {
  int32_t timeout_seconds = 0;
  int32_t result = timeout_of(options, &timeout_seconds);
  if (result == TRESSEL_OK) result = tressel_set(name, value, timeout_seconds);
  return report(result, error);
}

int cli_deleteGroup(const char *group, ParamStoreOptions *options, int32_t *error) {
  int32_t timeout_seconds = 0;
  int32_t result = timeout_of(options, &timeout_seconds);
  if (result == TRESSEL_OK) result = tressel_delete_group(group, timeout_seconds);
  return report(result, error);
}
