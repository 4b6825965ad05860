// tresselctl against a store in a temporary folder: its output, its exit
// status and its one-line messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "cgi_run.h"
#include "temp_store.h"

using namespace cgi_test;

namespace {

// The one usage text that every wrong command or operand count must print on stderr. Rows compare
// it byte for byte, so it must match exactly, down to the final newline.
const std::string kUsage =
    "usage: tresselctl get NAME | set NAME VALUE | list [PREFIX] | delete-group GROUP | "
    "lock NAME | unlock NAME | init\n";

// Each test gets its own initialised store holding four extra parameters. "t.gx.a" shares the
// prefix "t.g" but is not a member of group t.g, so it tests that listing and deleting the group
// leave look-alikes alone.
class Tresselctl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.init());
    for (const char *name : {"t.g.a", "t.g.b.c", "t.g", "t.gx.a"}) {
      // Each value is "value of " followed by its name, so expected output can be written from the
      // names alone.
      ASSERT_EQ(store.ctl({"set", name, std::string("value of ") + name}).status, 0);
    }
  }
  TempStore store;
};

TEST_F(Tresselctl, CommandsAndTheirAnswers) {
  struct Row {
    // Holds __LINE__ so that SCOPED_TRACE points a failure at its row.
    int line;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } rows[] = {
      {__LINE__, {"get", "t.g.a"}, 0, "value of t.g.a\n", ""},
      {__LINE__, {"set", "t.new", "two words"}, 0, "", ""},
      {__LINE__, {"get", "t.new"}, 0, "two words\n", ""},
      {__LINE__, {"set", "t.new", ""}, 0, "", ""},
      {__LINE__, {"get", "t.new"}, 0, "\n", ""},
      // The named parameter and its group's members, not look-alikes.
      {__LINE__,
       {"list", "t.g"},
       0,
       "t.g=value of t.g\nt.g.a=value of t.g.a\nt.g.b.c=value of t.g.b.c\n",
       ""},
      {__LINE__, {"list", "t.none"}, 0, "", ""},
      {__LINE__, {"get", "t.missing"}, 1, "", "tresselctl: get t.missing: no such parameter\n"},
      {__LINE__,
       {"get", "t..bad"},
       1,
       "",
       "tresselctl: get t..bad: invalid name, value or options\n"},
      {__LINE__, {"lock", "t.missing"}, 1, "", "tresselctl: lock t.missing: no such parameter\n"},
      {__LINE__,
       {"unlock", "t.missing"},
       1,
       "",
       "tresselctl: unlock t.missing: no such parameter\n"},
      {__LINE__, {"lock", "t.g.a"}, 0, "", ""},
      {__LINE__, {"set", "t.g.a", "x"}, 1, "", "tresselctl: set t.g.a: read-only parameter\n"},
      {__LINE__,
       {"delete-group", "t.g"},
       1,
       "",
       "tresselctl: delete-group t.g: read-only parameter\n"},
      {__LINE__, {"unlock", "t.g.a"}, 0, "", ""},
      {__LINE__, {"delete-group", "t.g"}, 0, "", ""},
      {__LINE__, {"list", "t"}, 0, "t.g=value of t.g\nt.gx.a=value of t.gx.a\nt.new=\n", ""},
      {__LINE__, {"delete-group", "t.g"}, 1, "", "tresselctl: delete-group t.g: no such group\n"},
      // Wrong commands and operand counts.
      {__LINE__, {}, 1, "", kUsage},
      {__LINE__, {"remove", "t.g"}, 1, "", kUsage},
      {__LINE__, {"get"}, 1, "", kUsage},
      {__LINE__, {"get", "t.g", "t.gx.a"}, 1, "", kUsage},
      {__LINE__, {"set", "t.g"}, 1, "", kUsage},
      {__LINE__, {"list", "t", "u"}, 1, "", kUsage},
      {__LINE__, {"init", "now"}, 1, "", kUsage},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = store.ctl(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

// The full listing must be the same with no prefix and with an empty one. It must include what
// init seeds and be sorted by name rather than by whole line. As whole lines, "t.g.a=" would come
// before "t.g=" because '.' sorts below '=', so finding "t.g=" first proves the order is by name.
TEST_F(Tresselctl, ListsTheWholeStoreInNameOrder) {
  const std::string all = store.ctl({"list"}).out;
  EXPECT_EQ(all, store.ctl({"list", ""}).out);
  EXPECT_NE(all.find("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale=Celsius\n"),
            std::string::npos);
  EXPECT_LT(all.find("root.ImageSource"), all.find("t.g=value of t.g\n"));
  EXPECT_LT(all.find("t.g=value of t.g\n"), all.find("t.g.a="));
}

// Every command reports a store it cannot open with one message. Its subject is the command plus
// its first operand, never the value: {"set","t.g","1"} gives "set t.g". The store's path follows
// in parentheses.
TEST_F(Tresselctl, StoreThatCannotBeOpenedNamesItsPath) {
  const std::string missing = store.folder() + "/missing.db";
  // Only init is given the missing folder: init creates the store file, but not the folder that
  // holds it.
  const std::string no_folder = store.folder() + "/no/params.db";
  struct Row {
    int line;
    std::string db;
    std::vector<std::string> args;
  } rows[] = {
      {__LINE__, missing, {"get", "t.g"}},
      {__LINE__, missing, {"set", "t.g", "1"}},
      {__LINE__, missing, {"list"}},
      {__LINE__, missing, {"delete-group", "t.g"}},
      {__LINE__, missing, {"lock", "t.g"}},
      {__LINE__, no_folder, {"init"}},  // init creates the file, not folders
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // The command is run directly rather than through store.ctl, so that TRESSEL_DB can name a
    // path other than the temporary store.
    std::vector<std::string> argv = {std::string(TOOLS_BIN_DIR) + "/tresselctl"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const CgiResult r = run_command(argv, {{"TRESSEL_DB", row.db}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Builds the subject from the command and its first operand. With a lone "list" the subject is
    // just "list".
    std::string subject = row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "");
    EXPECT_EQ(r.err, "tresselctl: " + subject +
                         ": store cannot be opened or written, or is not a valid store (" +
                         row.db + ")\n");
  }
}

}  // namespace

namespace {

// The parameters a complete store starts with: those `init` seeds.
std::string seeded_store() {
  // A separate store, initialised once, gives the reference dump that every killed and redone init
  // must match.
  TempStore reference;
  EXPECT_TRUE(reference.init());
  return reference.dump();
}

// init makes a new store all or nothing: killed at any moment, it leaves
// either no store or a complete one, and the next init completes it.
TEST(TresselctlInit, KilledInitLeavesNoStoreOrAWholeOne) {
  // Kills spread over the time a whole init takes.
  const auto start = std::chrono::steady_clock::now();
  // The timing covers a whole seeded_store call, and that span is what the kills below are spread
  // over.
  const std::string complete = seeded_store();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  // Makes sure the reference holds the seeded value that InitCompletesAnExistingFile later expects
  // to see replaced by "7".
  ASSERT_NE(complete.find("IrIsotherm.HighLevel=100"), std::string::npos);
  int absent = 0, whole = 0;
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    TempStore store;
    RunningCgi init({std::string(TOOLS_BIN_DIR) + "/tresselctl", "init"}, store.env());
    // Run r sleeps took*r/60 microseconds before SIGKILL. With took = 6000, run 0 kills at once
    // and run 30 after 3000 µs.
    usleep(static_cast<useconds_t>(took * run / 60));
    init.signal(SIGKILL);
    init.wait();
    // A file that exists must already be complete. Either way, init run again must leave the
    // complete store.
    if (access(store.path().c_str(), F_OK) == 0) {
      EXPECT_EQ(store.dump(), complete);
      ++whole;
    } else {
      ++absent;
    }
    EXPECT_TRUE(store.init());
    EXPECT_EQ(store.dump(), complete);
  }
  // Reports how the kills fell, without asserting on it: timing decides whether any run at all
  // leaves a file behind.
  printf("60 killed inits: %d left no store, %d a complete one\n", absent, whole);
}

// A file that an earlier init (before init was one transaction) left without
// its table, or with only part of the defaults, is completed; values already
// there stay.
TEST(TresselctlInit, InitCompletesAnExistingFile) {
  const std::string complete = seeded_store();
  struct Row {
    int line;
    // The three rows are an empty file, a file with only WAL set, and a file with the table and
    // one non-default value.
    std::string sql;  // run on a new file before init; empty: a 0-byte file
  } rows[] = {
      {__LINE__, ""},
      {__LINE__, "PRAGMA journal_mode=WAL;"},
      {__LINE__,
       "PRAGMA journal_mode=WAL; CREATE TABLE parameters(name TEXT PRIMARY KEY NOT NULL, value "
       "TEXT NOT NULL, read_only INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID; INSERT INTO "
       "parameters(name, value) VALUES('root.ImageSource.I0.Sensor.IrIsotherm.HighLevel', '7');"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    TempStore store;
    // Opening with "w" creates the file, 0 bytes, before sqlite3 (if any) runs on it.
    FILE *file = fopen(store.path().c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    if (!row.sql.empty()) {
      ASSERT_EQ(run_command({"/usr/bin/sqlite3", store.path(), row.sql}, {}).status, 0);
    }
    EXPECT_TRUE(store.init());
    std::string expected = complete;
    // The value already stored ('7') must survive init, so the expected dump replaces the seeded
    // 100 with 7.
    if (row.sql.find("'7'") != std::string::npos) {
      const std::string seeded = "IrIsotherm.HighLevel=100";
      expected.replace(expected.find(seeded), seeded.size(), "IrIsotherm.HighLevel=7");
    }
    EXPECT_EQ(store.dump(), expected);
    // The sqlite3 shell prints the journal mode as "wal\n". After init the store must be in WAL
    // mode whatever the file started as.
    EXPECT_EQ(run_command({"/usr/bin/sqlite3", store.path(), "PRAGMA journal_mode;"}, {}).out,
              "wal\n");
  }
}

}  // namespace
