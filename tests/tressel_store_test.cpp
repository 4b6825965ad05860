// libtressel's contract, called in process against a store in a temporary
// folder: values, groups, read-only parameters, the options record, and each
// way the store can fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/tressel.h"
#include "temp_store.h"
#include "tressel/store.h"

using namespace cgi_test;

namespace {

// Preset into every error word: a call that leaves it alone shows up.
constexpr int32_t kUnwritten = 0x5eed;

ParamStoreOptions reset_options() {
  ParamStoreOptions options;
  cli_resetOptions(&options);
  return options;
}

// The value of `name`, or "<error N>".
std::string get(const char *name, ParamStoreOptions options = reset_options()) {
  int32_t error = kUnwritten;
  char *value = cli_getCustomParam(name, &options, &error);
  if (error != 0) {
    EXPECT_EQ(value, nullptr);
    return "<error " + std::to_string(error) + ">";
  }
  EXPECT_NE(value, nullptr);
  std::string copy = value != nullptr ? value : "<null>";
  free(value);
  return copy;
}

int32_t set(const char *name, const char *value, ParamStoreOptions options = reset_options()) {
  int32_t error = kUnwritten;
  const int result = cli_setCustomParam(name, value, &options, &error);
  EXPECT_EQ(result, error == 0 ? 0 : -1);
  return error;
}

int32_t delete_group(const char *group, ParamStoreOptions options = reset_options()) {
  int32_t error = kUnwritten;
  const int result = cli_deleteGroup(group, &options, &error);
  EXPECT_EQ(result, error == 0 ? 0 : -1);
  return error;
}

std::string not_found() { return "<error " + std::to_string(TRESSEL_NOT_FOUND) + ">"; }

// Runs `sql` on the file with SQLite itself, bypassing the library.
std::string sqlite(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql,
        [](void *context, int columns, char **values, char **) {
          auto *text = static_cast<std::string *>(context);
          for (int i = 0; i < columns; ++i) *text += (values[i] ? values[i] : "NULL");
          *text += "\n";
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

class TresselStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.init());
    setenv("TRESSEL_DB", store.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("TRESSEL_DB"); }
  TempStore store;
};

TEST_F(TresselStore, SetCreatesAndReplacesGetReturnsACopy) {
  EXPECT_EQ(get("root.Test.Value"), not_found());
  EXPECT_EQ(set("root.Test.Value", "first"), 0);
  EXPECT_EQ(get("root.Test.Value"), "first");
  EXPECT_EQ(set("root.Test.Value", "second"), 0);
  EXPECT_EQ(get("root.Test.Value"), "second");
  EXPECT_EQ(store.get("root.Test.Value"), "second");  // another process sees it
  EXPECT_EQ(sqlite(store.path(), "SELECT count(*) FROM parameters WHERE name LIKE 'root.Test%'"),
            "1\n");
}

// A process that opens the store while no other has it open replays the
// whole write-ahead log: left to grow, it would slow every request down. A
// process's writes leave the log for it to copy once, when it lets go of the
// connection or exits.
TEST_F(TresselStore, WritesLeaveTheLogEmptyOnceTheWriterIsDone) {
  auto write_some = [] {
    for (int i = 0; i < 20; ++i) {
      if (set(("root.Test.V" + std::to_string(i % 4)).c_str(), std::to_string(i).c_str()) != 0) {
        return false;
      }
    }
    return delete_group("root.Test") == 0;
  };
  auto log_size = [&] {
    std::ifstream log(store.path() + "-wal", std::ios::binary | std::ios::ate);
    return log.good() ? static_cast<long>(log.tellg()) : 0L;
  };
  // Released in process.
  ASSERT_TRUE(write_some());
  EXPECT_GT(log_size(), 0);  // not copied after every commit
  tressel_release();
  EXPECT_EQ(log_size(), 0);
  // A child that writes and exits.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit(write_some() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log_size(), 0);
}

// The process's calls reuse their prepared statements: each call still sees
// what other processes wrote since, and holds no read open after it returns
// (an open read would keep another process's write from emptying the log).
TEST_F(TresselStore, CallsAfterOtherProcessesWritesSeeThem) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string value = "v" + std::to_string(i);
    ASSERT_EQ(store.ctl({"set", "root.Test.Value", value}).status, 0);
    EXPECT_EQ(get("root.Test.Value"), value);
    std::string listed;
    EXPECT_EQ(tressel_list(
                  "root.Test",
                  [](const char *name, const char *v, void *context) {
                    *static_cast<std::string *>(context) += std::string(name) + "=" + v + ";";
                  },
                  &listed, 0),
              TRESSEL_OK);
    EXPECT_EQ(listed, "root.Test.Value=" + value + ";");
    ASSERT_EQ(store.ctl({"set", "root.Else.Value", value}).status, 0);
    std::ifstream log(store.path() + "-wal", std::ios::binary | std::ios::ate);
    EXPECT_TRUE(!log.good() || log.tellg() == 0) << "log of " << log.tellg() << " bytes";
    EXPECT_EQ(set("root.Test.Value", "mine"), 0);
    EXPECT_EQ(store.get("root.Test.Value"), "mine");
  }
}

TEST_F(TresselStore, ValuesRoundTripByteForByte) {
  const std::string longest(kTresselMaxValue, 'v');
  const std::string values[] = {
      "", " leading and trailing ", "a=b&c", "line\nbreak", "\xc3\xbcnicode", "'; DROP TABLE x;",
      longest,
  };
  for (const std::string &value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    EXPECT_EQ(set("root.Test.Value", value.c_str()), 0);
    EXPECT_EQ(get("root.Test.Value"), value);
  }
  const std::string too_long(kTresselMaxValue + 1, 'v');
  EXPECT_EQ(set("root.Test.Value", too_long.c_str()), TRESSEL_INVALID);
  EXPECT_EQ(get("root.Test.Value"), longest);
}

TEST_F(TresselStore, NamesAreDottedWords) {
  const std::string longest(kTresselMaxName, 'n');
  const std::string too_long(kTresselMaxName + 1, 'n');
  struct Row {
    int line;
    std::string name;
    bool valid;
  } rows[] = {
      {__LINE__, "x", true},
      {__LINE__, "y.Image_Source-2.I0", true},
      {__LINE__, longest, true},
      {__LINE__, too_long, false},
      {__LINE__, "", false},
      {__LINE__, ".", false},
      {__LINE__, ".root", false},
      {__LINE__, "root.", false},
      {__LINE__, "root..I0", false},
      {__LINE__, "root.I 0", false},
      {__LINE__, "root.I%", false},  // a LIKE wildcard must not widen a group
      {__LINE__, "root/I0", false},
      {__LINE__, "root.\xc3\xbc", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const int32_t expected = row.valid ? 0 : TRESSEL_INVALID;
    EXPECT_EQ(set(row.name.c_str(), "1"), expected);
    EXPECT_EQ(get(row.name.c_str()), row.valid ? "1" : "<error 5>");
    // None of the valid names has members.
    EXPECT_EQ(delete_group(row.name.c_str()), row.valid ? TRESSEL_NOT_FOUND : TRESSEL_INVALID);
  }
}

TEST_F(TresselStore, DeleteGroupRemovesExactlyItsMembers) {
  for (const char *name : {"g.a", "g.b.c", "g", "gx.a", "g-.a", "h.a"}) {
    ASSERT_EQ(set(name, name), 0);
  }
  EXPECT_EQ(delete_group("g"), 0);
  EXPECT_EQ(get("g.a"), not_found());
  EXPECT_EQ(get("g.b.c"), not_found());
  // A parameter named like the group, and names that merely start with the
  // same letters, are not members.
  EXPECT_EQ(get("g"), "g");
  EXPECT_EQ(get("gx.a"), "gx.a");
  EXPECT_EQ(get("g-.a"), "g-.a");
  EXPECT_EQ(get("h.a"), "h.a");
  // Nothing is left to delete now; a group with only a same-named parameter
  // does not exist either.
  EXPECT_EQ(delete_group("g"), TRESSEL_NOT_FOUND);
  EXPECT_EQ(delete_group("nothing.here"), TRESSEL_NOT_FOUND);
  // A nested group is a group too.
  ASSERT_EQ(set("g.b.c", "1"), 0);
  EXPECT_EQ(delete_group("g.b"), 0);
  EXPECT_EQ(get("g.b.c"), not_found());
}

TEST_F(TresselStore, ReadOnlyParametersRefuseChange) {
  ASSERT_EQ(set("z.T1.Name", "one"), 0);
  ASSERT_EQ(set("z.T1.Left", "10"), 0);
  ASSERT_EQ(tressel_set_read_only("z.T1.Name", true, 1), 0);
  EXPECT_EQ(set("z.T1.Name", "other"), TRESSEL_READ_ONLY);
  EXPECT_EQ(get("z.T1.Name"), "one");
  // The whole group stays, even its writable member.
  EXPECT_EQ(delete_group("z.T1"), TRESSEL_READ_ONLY);
  EXPECT_EQ(get("z.T1.Left"), "10");
  ASSERT_EQ(tressel_set_read_only("z.T1.Name", false, 1), 0);
  EXPECT_EQ(set("z.T1.Name", "other"), 0);
  EXPECT_EQ(delete_group("z.T1"), 0);
  EXPECT_EQ(tressel_set_read_only("z.T1.Name", true, 1), TRESSEL_NOT_FOUND);
}

TEST_F(TresselStore, ResetFillsMarkerAndTimeoutOnly) {
  ParamStoreOptions options;
  memset(&options, 0x55, sizeof options);
  EXPECT_EQ(cli_resetOptions(&options), 0);
  EXPECT_EQ(options.word[1], kTresselDefaultTimeout);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(options.word[i], 0) << "word " << i;
  // The words the programs set for their own purposes change nothing.
  options.word[1] = 10;
  options.word[2] = 3;
  options.word[8] = -1;
  EXPECT_EQ(set("root.Test.Value", "x", options), 0);
  EXPECT_EQ(get("root.Test.Value", options), "x");
}

TEST_F(TresselStore, BadOptionsAreRefusedBeforeTheStore) {
  ASSERT_EQ(set("root.Test.Value", "kept"), 0);
  ParamStoreOptions never_reset = {};  // zeros, as a caller that forgot the reset
  ParamStoreOptions negative = reset_options();
  negative.word[1] = -1;
  ParamStoreOptions too_long = reset_options();
  too_long.word[1] = kTresselMaxTimeout + 1;
  for (const ParamStoreOptions &options : {never_reset, negative, too_long}) {
    EXPECT_EQ(set("root.Test.Value", "changed", options), TRESSEL_INVALID);
    EXPECT_EQ(get("root.Test.Value", options), "<error 5>");
    EXPECT_EQ(delete_group("root.Test", options), TRESSEL_INVALID);
  }
  EXPECT_EQ(get("root.Test.Value"), "kept");
  int32_t error = kUnwritten;
  EXPECT_EQ(cli_getCustomParam("root.Test.Value", nullptr, &error), nullptr);
  EXPECT_EQ(error, TRESSEL_INVALID);
  EXPECT_EQ(cli_resetOptions(nullptr), -1);
}

TEST_F(TresselStore, NullArgumentsFailWithoutCrashing) {
  ParamStoreOptions options = reset_options();
  int32_t error = kUnwritten;
  EXPECT_EQ(cli_getCustomParam(nullptr, &options, &error), nullptr);
  EXPECT_EQ(error, TRESSEL_INVALID);
  error = kUnwritten;
  EXPECT_EQ(cli_setCustomParam("root.a", nullptr, &options, &error), -1);
  EXPECT_EQ(error, TRESSEL_INVALID);
  error = kUnwritten;
  EXPECT_EQ(cli_deleteGroup(nullptr, &options, &error), -1);
  EXPECT_EQ(error, TRESSEL_INVALID);
  // Without an error word the result still tells.
  EXPECT_EQ(cli_setCustomParam("root.a", "1", &options, nullptr), 0);
  EXPECT_EQ(cli_deleteGroup("root.none", &options, nullptr), -1);
}

TEST_F(TresselStore, InitAddsMissingDefaultsAndKeepsValues) {
  ASSERT_EQ(set("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", "Fahrenheit"), 0);
  ASSERT_EQ(delete_group("root.ImageSource.I0.Sensor.TemperatureZone.T1"), 0);
  ASSERT_TRUE(store.init());
  EXPECT_EQ(get("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale"), "Fahrenheit");
  EXPECT_EQ(get("root.ImageSource.I0.Sensor.TemperatureZone.T1.Name"), "Zone1");
  EXPECT_EQ(sqlite(store.path(), "PRAGMA journal_mode"), "wal\n");
}

TEST_F(TresselStore, SeededDefaults) {
  struct Row {
    int line;
    const char *name;
    const char *value;
  } rows[] = {
      {__LINE__, "root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", "Celsius"},
      {__LINE__, "root.ImageSource.I0.Sensor.IrIsotherm.HighLevel", "100"},
      {__LINE__, "root.ImageSource.I0.Sensor.IrIsotherm.MidLevel", "50"},
      {__LINE__, "root.ImageSource.I0.Sensor.IrIsotherm.LowLevel", "20"},
      {__LINE__, "root.ImageSource.I0.Sensor.IrIsotherm.IsothermEnabled", "no"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(get(row.name), row.value);
  }
  // Each zone group has all nine fields; rectangles lie inside 384x288.
  const char *fields[] = {"Name",      "Left",  "Right",           "Top",
                          "Bottom",    "AlarmTemperature", "TemperatureType",
                          "DelayTime", "DetectionType"};
  for (const char *zone : {"T0", "T1", "T2"}) {
    SCOPED_TRACE(zone);
    const std::string group = std::string("root.ImageSource.I0.Sensor.TemperatureZone.") + zone;
    for (const char *field : fields) {
      EXPECT_NE(get((group + "." + field).c_str()).substr(0, 6), "<error") << field;
    }
    const int left = atoi(get((group + ".Left").c_str()).c_str());
    const int right = atoi(get((group + ".Right").c_str()).c_str());
    const int top = atoi(get((group + ".Top").c_str()).c_str());
    const int bottom = atoi(get((group + ".Bottom").c_str()).c_str());
    EXPECT_TRUE(0 <= left && left < right && right < 384) << left << " " << right;
    EXPECT_TRUE(0 <= top && top < bottom && bottom < 288) << top << " " << bottom;
  }
  EXPECT_EQ(get("root.ImageSource.I0.Sensor.TemperatureZone.T3.Name"), not_found());
}

// The process keeps its connection between calls; each call must still work
// on the file that TRESSEL_DB names at the time of the call.
TEST_F(TresselStore, EachCallUsesTheStoreTresselDbNamesThen) {
  TempStore other;
  ASSERT_TRUE(other.init());
  const std::string not_there = other.folder() + "/missing.db";
  struct Row {
    int line;
    const std::string *path;
    const char *value;  // set first, unless null
    std::string expected;
  } rows[] = {
      {__LINE__, &store.path(), "in store", "in store"},
      {__LINE__, &other.path(), nullptr, not_found()},
      {__LINE__, &other.path(), "in other", "in other"},
      {__LINE__, &store.path(), nullptr, "in store"},
      {__LINE__, &not_there, nullptr, "<error " + std::to_string(TRESSEL_UNAVAILABLE) + ">"},
      {__LINE__, &other.path(), nullptr, "in other"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    setenv("TRESSEL_DB", row.path->c_str(), 1);
    if (row.value != nullptr) {
      EXPECT_EQ(set("root.Test.Value", row.value), 0);
    }
    EXPECT_EQ(get("root.Test.Value"), row.expected);
  }
  EXPECT_EQ(store.get("root.Test.Value"), "in store");
  EXPECT_EQ(other.get("root.Test.Value"), "in other");
  EXPECT_FALSE(std::ifstream(not_there).good());
}

// A file put in place of the store, or its removal, between two calls is
// seen by the second: no call works on the file that was there before.
TEST_F(TresselStore, ReplacedOrRemovedFileIsNotUsedAnyMore) {
  ASSERT_EQ(set("root.Test.Value", "old file"), 0);
  TempStore replacement;
  ASSERT_TRUE(replacement.init());
  ASSERT_EQ(rename(replacement.path().c_str(), store.path().c_str()), 0);
  EXPECT_EQ(get("root.Test.Value"), not_found());
  EXPECT_EQ(set("root.Test.Value", "new file"), 0);
  EXPECT_EQ(store.get("root.Test.Value"), "new file");

  ASSERT_EQ(unlink(store.path().c_str()), 0);
  const std::string unavailable = "<error " + std::to_string(TRESSEL_UNAVAILABLE) + ">";
  EXPECT_EQ(get("root.Test.Value"), unavailable);
  EXPECT_EQ(set("root.Test.Value", "no file"), TRESSEL_UNAVAILABLE);
  EXPECT_FALSE(std::ifstream(store.path()).good());
}

// Threads of one process may call at the same time, as when every call had
// a connection of its own: none may find the process's connection in use.
TEST_F(TresselStore, ThreadsMayCallAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      const std::string name = "root.Test.Thread" + std::to_string(t);
      ParamStoreOptions options;
      cli_resetOptions(&options);
      for (int round = 0; round < kRounds; ++round) {
        const std::string value = std::to_string(round);
        int32_t error = kUnwritten;
        cli_setCustomParam(name.c_str(), value.c_str(), &options, &error);
        char *stored = error == 0 ? cli_getCustomParam(name.c_str(), &options, &error) : nullptr;
        if (error != 0 || stored == nullptr || value != stored) ++failures;
        free(stored);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(store.get("root.Test.Thread" + std::to_string(t)), std::to_string(kRounds - 1));
  }
}

// Files at TRESSEL_DB that cannot serve as a store.
class UnusableStore : public TresselStore {
 protected:
  void expect_unavailable(const std::string &path) {
    setenv("TRESSEL_DB", path.c_str(), 1);
    EXPECT_EQ(get("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale"),
              "<error " + std::to_string(TRESSEL_UNAVAILABLE) + ">");
    EXPECT_EQ(set("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", "Fahrenheit"),
              TRESSEL_UNAVAILABLE);
    EXPECT_EQ(delete_group("root.ImageSource.I0.Sensor.TemperatureZone.T0"), TRESSEL_UNAVAILABLE);
  }
};

TEST_F(UnusableStore, MissingFileIsNotCreated) {
  const std::string path = store.folder() + "/missing.db";
  expect_unavailable(path);
  EXPECT_FALSE(std::ifstream(path).good());
  expect_unavailable(store.folder() + "/no/such/folder.db");
}

TEST_F(UnusableStore, FolderOrTextFile) {
  expect_unavailable(store.folder());
  std::ofstream(store.folder() + "/text.db") << "root.ImageSource.I0.Sensor=1\n";
  expect_unavailable(store.folder() + "/text.db");
}

TEST_F(UnusableStore, DatabaseWithoutTheTable) {
  const std::string path = store.folder() + "/other.db";
  sqlite(path, "CREATE TABLE other(x)");
  expect_unavailable(path);
}

TEST_F(UnusableStore, CorruptFile) {
  // Enough rows for several pages, moved from the log into the file, then
  // the table's pages overwritten: the header still says SQLite.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "root.Fill.P" + std::to_string(i);
    ASSERT_EQ(set(name.c_str(), std::string(100, 'x').c_str()), 0);
  }
  sqlite(store.path(), "PRAGMA wal_checkpoint(TRUNCATE)");
  {
    std::fstream file(store.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    const std::string garbage(4096 * 3, '\xa5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  expect_unavailable(store.path());
}

// Another process holds the store's lock; the calls wait at most the timeout
// of options word 1.
class LockedStore : public TresselStore {
 protected:
  // Starts a process that takes the lock with `sql` and holds it for
  // `hold_ms` (or until killed); returns once the lock is held.
  void hold_lock(const char *sql, int hold_ms) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      close(ready[0]);
      sqlite3 *db = nullptr;
      if (sqlite3_open(store.path().c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        _exit(1);
      }
      if (write(ready[1], "x", 1) != 1) _exit(1);
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(0);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the lock holder could not take the lock";
    close(ready[0]);
  }
  void TearDown() override {
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    TresselStore::TearDown();
  }
  static ParamStoreOptions timeout(int32_t seconds) {
    ParamStoreOptions options = reset_options();
    options.word[1] = seconds;
    return options;
  }
  pid_t holder = -1;
};

constexpr const char *kWriteLock = "BEGIN IMMEDIATE; UPDATE parameters SET value = value;";
// Exclusive locking mode keeps even readers out, as a checkpoint on close does.
constexpr const char *kExclusiveLock =
    "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE parameters SET value = value;";

TEST_F(LockedStore, WritesWaitForTheTimeoutThenFail) {
  hold_lock(kWriteLock, 60 * 1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set("root.Test.Value", "x", timeout(1)), TRESSEL_BUSY);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(delete_group("root.ImageSource.I0.Sensor.TemperatureZone.T0", timeout(0)),
            TRESSEL_BUSY);
  // Readers are not held up by a writer.
  EXPECT_EQ(get("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", timeout(0)), "Celsius");
}

TEST_F(LockedStore, ExclusiveLockKeepsReadersOutPastTheTimeout) {
  hold_lock(kExclusiveLock, 60 * 1000);
  EXPECT_EQ(get("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", timeout(1)),
            "<error " + std::to_string(TRESSEL_BUSY) + ">");
}

TEST_F(LockedStore, LockReleasedWithinTheTimeoutIsWaitedFor) {
  for (const char *sql : {kWriteLock, kExclusiveLock}) {
    SCOPED_TRACE(sql);
    hold_lock(sql, 300);
    EXPECT_EQ(set("root.Test.Value", sql, timeout(10)), 0);
    EXPECT_EQ(get("root.Test.Value", timeout(10)), sql);
    waitpid(holder, nullptr, 0);
    holder = -1;
    // The connection these calls left open keeps a shared lock, which the
    // next holder's exclusive lock would wait for as long as it is kept.
    tressel_release();
  }
}

// A process writing back to back frees the write lock only for moments
// between its transactions; a writer waiting behind it must still get a turn
// within its timeout.
TEST_F(LockedStore, WriterBehindABackToBackWriterGetsATurn) {
  holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Until killed, or for at most a minute.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      if (set("root.Test.Busy", std::to_string(i).c_str()) != 0) _exit(1);
    }
    _exit(0);
  }
  // The other writer is under way.
  for (int i = 0; i < 1000 && get("root.Test.Busy").substr(0, 6) == "<error"; ++i) usleep(1000);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set("root.Test.Value", std::to_string(i).c_str(), timeout(2)), 0);
  }
}

// A child forked after a call must not inherit the parent's hold on the
// store: with the inherited connection merely left aside, SQLite in the
// child would count the parent's shared lock as its own and skip taking one,
// so the child would read straight through another process's exclusive lock.
TEST_F(LockedStore, ForkedChildTakesLocksOfItsOwn) {
  ASSERT_EQ(get("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale"), "Celsius");
  int go[2], report[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    // With a plain SQLite connection of the child's, then through the library.
    sqlite3 *db = nullptr;
    int direct = sqlite3_open_v2(store.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (direct == SQLITE_OK) {
      direct = sqlite3_exec(db, "SELECT count(*) FROM parameters", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    const std::string through_library =
        get("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale", timeout(1));
    const std::string text = through_library + " " + std::to_string(direct);
    _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(go[0]);
  close(report[1]);
  // Only the child may still have the store open when the holder comes.
  tressel_release();
  hold_lock(kExclusiveLock, 60 * 1000);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  char text[64] = {};
  const ssize_t length = read(report[0], text, sizeof text - 1);
  int status = -1;
  waitpid(child, &status, 0);
  close(go[1]);
  close(report[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::string(text, length > 0 ? static_cast<size_t>(length) : 0),
            "<error " + std::to_string(TRESSEL_BUSY) + "> " + std::to_string(SQLITE_BUSY));
}

}  // namespace
