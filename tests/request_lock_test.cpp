// The request locks (flock on lock files in the lock folder, bounded wait)
// and the hold on termination signals, in process and in forked children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "frontend/request_lock.h"
#include "temp_store.h"

using namespace cgi_test;

namespace {

constexpr const char kName[] = "test.lock";

// A lock folder of the test's own, named by THERMAL_LOCK_DIR while it lives.
class LockFolder : public testing::Test {
 protected:
  void SetUp() override { setenv("THERMAL_LOCK_DIR", folder_.folder().c_str(), 1); }
  void TearDown() override { unsetenv("THERMAL_LOCK_DIR"); }
  std::string path(const char *name) const { return folder_.folder() + "/" + name; }

  TempStore folder_;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Two holders at once: flock locks of two open files conflict also within
// one process, as they do between two.
TEST_F(LockFolder, ModesShareOrExclude) {
  struct Row {
    int line;
    RequestLockMode held, wanted;
    bool granted;
  } rows[] = {
      {__LINE__, RequestLockMode::Shared, RequestLockMode::Shared, true},
      {__LINE__, RequestLockMode::Shared, RequestLockMode::Exclusive, false},
      {__LINE__, RequestLockMode::Exclusive, RequestLockMode::Shared, false},
      {__LINE__, RequestLockMode::Exclusive, RequestLockMode::Exclusive, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const int32_t first = take_request_lock(kName, row.held, 0);
    ASSERT_GE(first, 0);
    const int32_t second = take_request_lock(kName, row.wanted, 0);
    EXPECT_EQ(second >= 0, row.granted);
    release_request_lock(second);
    release_request_lock(first);
    // Released: the wanted mode is free again.
    const int32_t again = take_request_lock(kName, row.wanted, 0);
    EXPECT_GE(again, 0);
    release_request_lock(again);
  }
}

TEST_F(LockFolder, LockFileIsMadeInTheOverriddenFolder) {
  const int32_t lock = take_request_lock(kName, RequestLockMode::Exclusive, 0);
  ASSERT_GE(lock, 0);
  struct stat st;
  EXPECT_EQ(stat(path(kName).c_str(), &st), 0);
  release_request_lock(lock);
  // A file that is already there, made read-only, still serves.
  ASSERT_EQ(chmod(path(kName).c_str(), 0444), 0);
  const int32_t again = take_request_lock(kName, RequestLockMode::Exclusive, 0);
  EXPECT_GE(again, 0);
  release_request_lock(again);
}

TEST_F(LockFolder, MissingFolderOrSymlinkIsAFailure) {
  setenv("THERMAL_LOCK_DIR", (folder_.folder() + "/missing").c_str(), 1);
  EXPECT_EQ(take_request_lock(kName, RequestLockMode::Shared, 1), -1);
  setenv("THERMAL_LOCK_DIR", folder_.folder().c_str(), 1);
  ASSERT_EQ(symlink("/etc/passwd", path("link.lock").c_str()), 0);
  EXPECT_EQ(take_request_lock("link.lock", RequestLockMode::Shared, 0), -1);
}

// A busy lock is waited for up to the bound and no longer; the timer and the
// SIGALRM action are as they were afterwards.
TEST_F(LockFolder, WaitEndsAtItsBound) {
  const int32_t holder = take_request_lock(kName, RequestLockMode::Exclusive, 0);
  ASSERT_GE(holder, 0);
  const auto start = Clock::now();
  EXPECT_EQ(take_request_lock(kName, RequestLockMode::Shared, 1), -1);
  const double waited = seconds_since(start);
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(waited, 5.0);
  itimerval timer;
  ASSERT_EQ(getitimer(ITIMER_REAL, &timer), 0);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0);
  struct sigaction action;
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
  release_request_lock(holder);
}

// A waiter gets the lock as soon as another process releases it, also by
// dying with it held.
TEST_F(LockFolder, WaiterGetsTheLockWhenTheHolderEnds) {
  struct Row {
    int line;
    bool killed;  // the holder is killed instead of releasing it
  } rows[] = {{__LINE__, false}, {__LINE__, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int32_t lock = take_request_lock(kName, RequestLockMode::Exclusive, 0);
      if (write(ready[1], lock >= 0 ? "y" : "n", 1) != 1) _exit(2);
      if (row.killed) pause();
      usleep(300000);
      release_request_lock(lock);
      pause();
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    if (row.killed) {
      usleep(300000);
      kill(child, SIGKILL);
    }
    const auto start = Clock::now();
    const int32_t lock = take_request_lock(kName, RequestLockMode::Exclusive, 10);
    EXPECT_GE(lock, 0);
    EXPECT_LT(seconds_since(start), 5.0);
    release_request_lock(lock);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
  }
}

// A held signal waits until the hold ends, then takes effect: the child
// finishes its work and only then dies of it.
TEST(HeldSignals, TerminationWaitsForTheRestore) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(signal);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(done[0]);
      HeldSignals held;
      if (hold_termination_signals(&held) != 0) _exit(2);
      kill(getpid(), signal);
      if (write(done[1], "w", 1) != 1) _exit(2);  // the work under the hold
      restore_termination_signals(&held);
      if (write(done[1], "!", 1) != 1) _exit(2);  // not reached
      _exit(0);
    }
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    char bytes[4] = {};
    EXPECT_EQ(read(done[0], bytes, sizeof bytes), 1);
    EXPECT_EQ(bytes[0], 'w');
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    close(done[0]);
  }
}

}  // namespace
