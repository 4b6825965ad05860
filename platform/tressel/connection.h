// libtressel's connection to the store, shared by the store operations.
//
// The design, told here once:
//
// - Durability and concurrency rest on SQLite. The file is in write-ahead
//   logging mode (set when tresselctl init creates it), every connection runs
//   with synchronous=FULL, every write is one BEGIN IMMEDIATE transaction, and
//   every lock wait is bounded by the caller's timeout (wait_for_lock in
//   connection.cpp). A write is acknowledged only once its COMMIT has
//   returned, that is once the log has been synced.
// - A process keeps one connection: the first call opens it and later calls
//   reuse it, so only the first pays for opening the file and reading the
//   schema. A call opens a new one when TRESSEL_DB names another file than
//   before, when the file at that path is no longer the one opened (replaced
//   or removed), or after a failure that may come from the connection itself
//   (corrupt file, I/O error, not a store). Another thread that calls while
//   the connection is in use gets a connection of its own for its call.
// - A forked child closes the connection it inherited before doing anything
//   else (close_in_child in connection.cpp).
// - Connections do not checkpoint when they close: the last one to close
//   would take an exclusive lock on the file for it, and every process
//   starting meanwhile would wait. Instead a process copies the log into the
//   file once, after its last write: at exit, or when it lets go of the
//   connection (truncate_log).
// - Each SQL statement is prepared once on the kept connection and reused by
//   later calls (reused_statement), reset after each so that no call leaves
//   a read open.
// - The connection is left open at exit: closing does nothing the exit does
//   not, and tressel_release closes it for a long-running process that wants
//   to let go of the file.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "tressel/store.h"

// Internal to the library: hidden from the users of a shared libtressel.
namespace tressel_connection __attribute__((visibility("hidden"))) {

// The TresselError of an SQLite result code.
int32_t error_of(int rc);

// A connection's waits for locks that other processes hold: each wait ends
// after the call's timeout.
struct LockWait {
  int64_t timeout_ns = 0;
  int64_t deadline_ns = 0;
};

// Opens the store at `path` and sets the connection up for this library's
// calls; on failure *db is null. `wait` must outlive the connection.
int32_t open_connection(const char *path, bool create, int32_t timeout_seconds, LockWait *wait,
                        sqlite3 **db);

// One call's connection: the process's kept one, or, while another thread
// is using that, one of the call's own, closed when the call ends.
class Session {
 public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  ~Session();

  // Opens the connection for a call that waits at most timeout_seconds for
  // each lock. A TresselError; `db` is set on success.
  int32_t open(int32_t timeout_seconds);

  // After a committed write: the kept connection leaves the copy of the log
  // for later (at exit, or when it is closed); a call's own connection,
  // closed right after, copies now.
  void committed();

  // Drops the kept connection after a failure that may lie in it, or in the
  // file it has open, so that the next call starts afresh; also when a
  // transaction could not be ended.
  void end(int32_t result);

  sqlite3 *db = nullptr;

 private:
  bool kept_ = false;
  LockWait own_wait_;
};

// A statement of the kept connection, prepared at its first use and reused
// by the process's later calls: preparing a statement costs several times
// what running it does, and a program makes a dozen calls. Keyed by the
// address of its text (the operations' literals).
struct ReusedStatement {
  const char *sql;
  sqlite3_stmt *stmt;
};

// When `db` is the kept connection and this thread holds it: the slot of the
// statement of `sql`, or an empty slot for it (sql null); else, or when every
// slot is taken, null. The statements are finalized before the connection
// closes.
ReusedStatement *reused_statement(sqlite3 *db, const char *sql);

// Runs `work` (a TresselError from the connection) on the store.
template <typename Work>
int32_t with_store(int32_t timeout_seconds, Work work) {
  Session session;
  int32_t result = session.open(timeout_seconds);
  if (result == TRESSEL_OK) result = work(session.db);
  session.end(result);
  return result;
}

}  // namespace tressel_connection
