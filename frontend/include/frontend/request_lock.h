// Request locks: advisory locks (flock) on named lock files, so that requests
// that must not overlap take turns across processes, and a hold on the
// termination signals, so that a hang-up cannot cut a run of store writes in
// half.
//
// The lock files live in the lock folder: the environment variable
// THERMAL_LOCK_DIR when it is set and not empty, else the folder fixed at
// build time (CMake cache variable THERMAL_LOCK_DIR, default /run/lock). A lock
// file is created (mode 0644) when missing and never removed. A lock is
// released with its process, also when the process is killed.
//
// Usage, for a request that writes several parameters that belong together:
//
//   const int32_t lock = take_request_lock(kIsothermLimitsLock,
//                                          RequestLockMode::Exclusive,
//                                          kRequestLockWaitSeconds);
//   if (lock < 0) { send_error(...); return -1; }  // busy for too long, or no folder
//   HeldSignals held;
//   hold_termination_signals(&held);
//   ... the writes ...
//   restore_termination_signals(&held);  // a signal that came meanwhile acts now
//   release_request_lock(lock);
//
// and a request that reads them takes the same lock with RequestLockMode::Shared.
#pragma once

#include <signal.h>

#include <cstdint>

#include "frontend/store_options.h"

enum class RequestLockMode : int32_t {
  Shared = 0,     // readers: any number at once, none while a writer holds it
  Exclusive = 1,  // one holder at a time
};

// How long a request waits for a lock: the store's own lock timeout.
constexpr int32_t kRequestLockWaitSeconds = kStoreLockTimeoutSeconds;

// The lock of the three isotherm limits: iso_setlimits (exclusive),
// iso_getlimits (shared).
inline constexpr const char kIsothermLimitsLock[] = "thermal-isotherm-limits.lock";
// The temperature zone groups: temp_setzone and temp_removezone (exclusive),
// temp_getzones (shared).
inline constexpr const char kTemperatureZonesLock[] = "thermal-temperature-zones.lock";
// The image-control service measures one spot at a time: spot requests take
// this one (exclusive) from their write of SpotTemperature to their last poll.
inline constexpr const char kSpotTemperatureLock[] = "thermal-spot-temperature.lock";

// Takes the lock file `name` in the lock folder in `mode`, waiting at most
// `wait_seconds` (0: one try). Returns a handle (an open file descriptor, not
// inherited by programs it runs), or -1 when the lock was still taken when the
// wait ran out or the file cannot be opened or created.
int32_t take_request_lock(const char *name, RequestLockMode mode, int32_t wait_seconds);

// Releases a lock that take_request_lock returned; -1 is ignored.
void release_request_lock(int32_t handle);

// The signal mask before hold_termination_signals.
struct HeldSignals {
  sigset_t previous;
};

// Holds off SIGTERM, SIGHUP, SIGINT and SIGPIPE: they stay pending until
// restore_termination_signals. 0 on success, -1 when the mask cannot be set.
int32_t hold_termination_signals(HeldSignals *held);

// Restores the mask saved in `held`; a held signal takes effect now.
void restore_termination_signals(const HeldSignals *held);
