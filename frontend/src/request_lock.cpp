// Request locks on lock files, and the hold on termination signals.
#include "frontend/request_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "frontend/bounded_text.h"

namespace {

constexpr const char kLockDirVariable[] = "THERMAL_LOCK_DIR";
// A folder path of PATH_MAX bytes and the name.
constexpr size_t kLockPathSize = 4096 + 256;
// Once the wait has run out, the timer fires again this often, in case its
// first signal came just before the process blocked in flock.
constexpr suseconds_t kExpiredTickUs = 10000;

volatile sig_atomic_t wait_expired = 0;

void on_wait_expired(int) { wait_expired = 1; }

const char *lock_folder() {
  const char *folder = getenv(kLockDirVariable);
  return folder != nullptr && folder[0] != '\0' ? folder : THERMAL_LOCK_DIR;
}

// Blocks in flock until it gets the lock or a SIGALRM timer set to
// `wait_seconds` interrupts it. 0 when the lock was taken.
int32_t wait_for_lock(int fd, int operation, int32_t wait_seconds) {
  struct sigaction wake = {};
  wake.sa_handler = on_wait_expired;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the signal must end the flock call
  struct sigaction previous_action;
  if (sigaction(SIGALRM, &wake, &previous_action) != 0) return -1;
  sigset_t alarm_only;
  sigset_t previous_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, &previous_mask);

  wait_expired = 0;
  itimerval timer = {};
  timer.it_value.tv_sec = wait_seconds;
  timer.it_interval.tv_usec = kExpiredTickUs;
  int32_t result = -1;
  if (setitimer(ITIMER_REAL, &timer, nullptr) == 0) {
    while (wait_expired == 0) {
      if (flock(fd, operation) == 0) {
        result = 0;
        break;
      }
      if (errno != EINTR) break;
    }
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(SIGALRM, &previous_action, nullptr);
  return result;
}

// Opens the lock file, creating it when missing. flock needs no write access,
// so a file another user made serves. An existing file is opened without
// O_CREAT: in a shared sticky folder such as /run/lock the kernel refuses
// O_CREAT on another user's file (fs.protected_regular).
int open_lock_file(const char *path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: made meanwhile, open it
  }
  return -1;
}

}  // namespace

int32_t take_request_lock(const char *name, RequestLockMode mode, int32_t wait_seconds) {
  char path[kLockPathSize];
  if (format_text(path, sizeof path, "%s/%s", lock_folder(), name) != 0) return -1;
  const int fd = open_lock_file(path);
  if (fd < 0) return -1;
  const int operation = mode == RequestLockMode::Exclusive ? LOCK_EX : LOCK_SH;
  if (flock(fd, operation | LOCK_NB) == 0) return fd;
  if (errno == EWOULDBLOCK && wait_seconds > 0 && wait_for_lock(fd, operation, wait_seconds) == 0) {
    return fd;
  }
  close(fd);
  return -1;
}

void release_request_lock(int32_t handle) {
  if (handle >= 0) close(handle);  // closing the only descriptor releases the flock
}

int32_t hold_termination_signals(HeldSignals *held) {
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGHUP);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGPIPE);
  return sigprocmask(SIG_BLOCK, &termination, &held->previous) == 0 ? 0 : -1;
}

void restore_termination_signals(const HeldSignals *held) {
  sigprocmask(SIG_SETMASK, &held->previous, nullptr);
}
