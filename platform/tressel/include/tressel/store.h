// libtressel beyond the four cli_ operations: its error words, where the
// store lives, and the operations tresselctl and the tests use.
#pragma once

#include <cstddef>
#include <cstdint>

// The error word of every call.
enum TresselError : int32_t {
  TRESSEL_OK = 0,
  TRESSEL_NOT_FOUND = 1,    // no such parameter (get, lock, unlock) or group (delete)
  TRESSEL_READ_ONLY = 2,    // the parameter, or one of the group's, is read-only
  TRESSEL_UNAVAILABLE = 3,  // cannot be opened or written, not a store, or corrupt
  TRESSEL_BUSY = 4,         // still locked by another process when the timeout ran out
  TRESSEL_INVALID = 5,      // malformed name, value too long, options not reset
  TRESSEL_FAILED = 6,       // any other failure (I/O error, disk full, no memory)
};

// The database file, unless TRESSEL_DB names another.
constexpr const char *kTresselDefaultPath = "/var/lib/tressel/params.db";
// Lock timeout that cli_resetOptions puts in options word 1, in seconds.
constexpr int32_t kTresselDefaultTimeout = 10;
// Largest accepted lock timeout, in seconds.
constexpr int32_t kTresselMaxTimeout = 600;
// Longest parameter or group name, and longest value, in bytes.
constexpr size_t kTresselMaxName = 255;
constexpr size_t kTresselMaxValue = 65535;

// A short English text for an error word, for messages.
const char *tressel_error_text(int32_t error);
// TRESSEL_DB when set and not empty, else kTresselDefaultPath.
const char *tressel_path();

// The operations behind the cli_ calls and tresselctl. Each works on the store
// at tressel_path(), waits at most timeout_seconds for another process's lock
// and returns a TresselError. A process keeps one connection to the store
// from its first call on (platform/tressel/connection.h tells when it opens
// a new one).
//
// *value becomes a malloc'd copy the caller frees; untouched on failure.
int32_t tressel_get(const char *name, int32_t timeout_seconds, char **value);
int32_t tressel_set(const char *name, const char *value, int32_t timeout_seconds);
int32_t tressel_delete_group(const char *group, int32_t timeout_seconds);
int32_t tressel_set_read_only(const char *name, bool read_only, int32_t timeout_seconds);

// Visits, in name order, the parameter named `prefix` and every parameter of
// the group `prefix`; every parameter when prefix is null or empty.
using TresselVisit = void (*)(const char *name, const char *value, void *context);
int32_t tressel_list(const char *prefix, TresselVisit visit, void *context,
                     int32_t timeout_seconds);

// Creates the store when the file does not exist yet (write-ahead logging is
// switched on here, once: the setting persists in the file), then adds each
// default whose name is not in the store. Existing values are never changed.
struct TresselParameter {
  const char *name;
  const char *value;
};
int32_t tressel_init(const TresselParameter *defaults, size_t count, int32_t timeout_seconds);

// Closes the process's connection to the store, if it has one; the next call
// opens a new one. While open, the connection holds a shared lock on the file
// (as any SQLite connection in write-ahead logging mode does), which keeps
// out clients that want the file to themselves (exclusive locking mode).
// Programs that live for one request need not call it.
void tressel_release();
