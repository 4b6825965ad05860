// tresselctl against a store in a temporary folder: its output, its exit
// status and its one-line messages.
#include <gtest/gtest.h>

#include "temp_store.h"

using namespace cgi_test;

namespace {

const std::string kUsage =
    "usage: tresselctl get NAME | set NAME VALUE | list [PREFIX] | delete-group GROUP | "
    "lock NAME | unlock NAME | init\n";

class Tresselctl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.init());
    for (const char *name : {"t.g.a", "t.g.b.c", "t.g", "t.gx.a"}) {
      ASSERT_EQ(store.ctl({"set", name, std::string("value of ") + name}).status, 0);
    }
  }
  TempStore store;
};

TEST_F(Tresselctl, CommandsAndTheirAnswers) {
  struct Row {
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

TEST_F(Tresselctl, ListsTheWholeStoreInNameOrder) {
  const std::string all = store.ctl({"list"}).out;
  EXPECT_EQ(all, store.ctl({"list", ""}).out);
  EXPECT_NE(all.find("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale=Celsius\n"),
            std::string::npos);
  EXPECT_LT(all.find("root.ImageSource"), all.find("t.g=value of t.g\n"));
  EXPECT_LT(all.find("t.g=value of t.g\n"), all.find("t.g.a="));
}

TEST_F(Tresselctl, StoreThatCannotBeOpenedNamesItsPath) {
  const std::string missing = store.folder() + "/missing.db";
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
    std::vector<std::string> argv = {std::string(TOOLS_BIN_DIR) + "/tresselctl"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const CgiResult r = run_command(argv, {{"TRESSEL_DB", row.db}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string subject = row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "");
    EXPECT_EQ(r.err, "tresselctl: " + subject +
                         ": store cannot be opened or written, or is not a valid store (" +
                         row.db + ")\n");
  }
}

}  // namespace
