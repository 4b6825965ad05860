// libtressel: the connection to the store (see connection.h for its design).
#include "connection.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "tressel/store.h"

namespace tressel_connection {

namespace {

// Memory statistics cost a lock and bookkeeping on every allocation, and
// nothing here reads them. Set at start-up: it takes effect only before
// SQLite initialises, and no other thread can be running yet.
[[maybe_unused]] const int memory_statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// SQLite calls it whenever a lock it needs is taken, with the number of
// earlier calls in this wait. Naps 1 ms at a time and asks to be tried again
// until the deadline. A process that writes back to back, its connection
// kept, frees the write lock only for microseconds between its
// transactions; SQLite's own waiting looks every 100 ms after the first few
// tries and would miss those gaps until the timeout ran out.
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

// Copies the log into the database file and cuts the log to zero bytes, if
// that can be done at once; otherwise a later process does it. A process that
// opens the store while no other has it open rebuilds its index of the log by
// reading the whole log, so a log left to grow would make every request
// slower. Each copy syncs the log and the file, so a process copies once,
// after its last write, not after every commit. The copy does not wait for
// other processes' locks: the lock wait is off for it and set back to `wait`
// afterwards, so the connection stays as usable as before.
void truncate_log(sqlite3 *db, LockWait *wait) {
  sqlite3_busy_handler(db, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_handler(db, wait_for_lock, wait);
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

// The kept connection's reused statements. Used only by the thread that
// holds cache_mutex, whose kept connection is statements_db.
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

// Copies the log of this process's writes into the file, once, at the end of
// its work with the connection. Not in a forked child: the writes were the
// parent's.
void copy_pending_log() {
  if (cache.db != nullptr && cache.log_pending && cache.pid == getpid()) {
    truncate_log(cache.db, &cache.wait);
  }
  cache.log_pending = false;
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

// Opens the process's connection to `path` and notes what it was opened on.
int32_t open_cached(const char *path, int32_t timeout_seconds) {
  const size_t length = strlen(path);
  // The system opens no longer path either.
  if (length >= sizeof cache.path) return TRESSEL_UNAVAILABLE;
  // The file is looked at before it is opened: if it is replaced in
  // between, the next call sees a stranger and opens again.
  struct stat file;
  bool known = stat(path, &file) == 0;
  const int32_t result = open_connection(path, false, timeout_seconds, &cache.wait, &cache.db);
  if (result != TRESSEL_OK) return result;
  if (!known) known = stat(path, &file) == 0;  // appeared meanwhile
  memcpy(cache.path, path, length + 1);
  cache.pid = getpid();
  cache.device = known ? file.st_dev : 0;
  cache.inode = known ? file.st_ino : 0;
  if (!fork_handler_installed) {
    fork_handler_installed = pthread_atfork(nullptr, nullptr, close_in_child) == 0;
  }
  return TRESSEL_OK;
}

}  // namespace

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
    // out. Closing leaves the log alone instead: writers empty it themselves
    // (truncate_log) without that lock.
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

ReusedStatement *reused_statement(sqlite3 *db, const char *sql) {
  if (db != statements_db) return nullptr;
  ReusedStatement *empty = nullptr;
  for (ReusedStatement &r : reused_statements) {
    if (r.sql == sql) return &r;
    if (r.sql == nullptr && empty == nullptr) empty = &r;
  }
  return empty;
}

Session::~Session() {
  if (kept_) {
    statements_db = nullptr;
    cache_mutex.unlock();
  } else {
    sqlite3_close_v2(db);
  }
}

int32_t Session::open(int32_t timeout_seconds) {
  if (timeout_seconds < 0 || timeout_seconds > kTresselMaxTimeout) return TRESSEL_INVALID;
  const char *path = tressel_path();
  if (!cache_mutex.try_lock()) {
    return open_connection(path, false, timeout_seconds, &own_wait_, &db);
  }
  kept_ = true;
  if (cache.db != nullptr && !cache_fits(path)) close_cached();
  if (cache.db == nullptr) {
    const int32_t result = open_cached(path, timeout_seconds);
    if (result != TRESSEL_OK) return result;
  }
  db = cache.db;
  statements_db = db;
  set_lock_wait(db, timeout_seconds, &cache.wait);
  return TRESSEL_OK;
}

void Session::committed() {
  if (!kept_) {
    truncate_log(db, &own_wait_);
    return;
  }
  cache.log_pending = true;
  if (!exit_handler_installed) exit_handler_installed = atexit(copy_log_at_exit) == 0;
}

void Session::end(int32_t result) {
  if (!kept_ || db == nullptr) return;
  if (result == TRESSEL_UNAVAILABLE || result == TRESSEL_FAILED ||
      sqlite3_get_autocommit(db) == 0) {
    close_cached();
  }
}

}  // namespace tressel_connection

const char *tressel_path() {
  const char *path = getenv("TRESSEL_DB");
  return path != nullptr && path[0] != '\0' ? path : kTresselDefaultPath;
}

void tressel_release() {
  const std::lock_guard<std::mutex> lock(tressel_connection::cache_mutex);
  tressel_connection::close_cached();
}
