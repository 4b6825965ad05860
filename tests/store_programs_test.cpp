// temp_settemperaturescale and temp_removezone end to end, each run as a web
// server runs it, against a real parameter store in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "cgi_run.h"
#include "temp_store.h"

using namespace cgi_test;

namespace {

constexpr const char *kScale = "root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale";
const std::string kZones = "root.ImageSource.I0.Sensor.TemperatureZone";

// Checks what every response must be: exactly `expected`, schema-valid, with
// the given exit status and nothing on standard error.
void expect_response(const CgiResult &r, const std::string &expected, int status) {
  cgi_test::expect_response(r, Family::Temperature, expected, status);
}

// Stores whose file cannot serve as a store: the programs must report the
// failure, never succeed or crash.
struct BrokenStore {
  int line;
  const char *what;
  std::string (*make)(const TempStore &store);  // returns the TRESSEL_DB to use
};

const BrokenStore kBrokenStores[] = {
    {__LINE__, "no such file", [](const TempStore &s) { return s.folder() + "/missing.db"; }},
    {__LINE__, "no such folder", [](const TempStore &s) { return s.folder() + "/no/params.db"; }},
    {__LINE__, "a folder", [](const TempStore &s) { return s.folder(); }},
    {__LINE__, "not a database",
     [](const TempStore &s) {
       std::ofstream(s.folder() + "/text.db") << "root.a=1\n";
       return s.folder() + "/text.db";
     }},
};

class TemperatureScale : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.init()); }
  TempStore store;
};

TEST_F(TemperatureScale, StoresTheUnitExactlyAsReceived) {
  struct Row {
    int line;
    const char *query;
    const char *stored;
  } rows[] = {
      {__LINE__, "unit=fahrenheit", "fahrenheit"},  // no change of case
      {__LINE__, "unit=Fahrenheit", "Fahrenheit"},
      {__LINE__, "unit=celsius", "celsius"},
      {__LINE__, "unit=Celsius", "Celsius"},
      {__LINE__, "unit=Fahrenheit&schemaversion=1", "Fahrenheit"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = run_get("temp_settemperaturescale", row.query, store.env());
    expect_response(r, success(Family::Temperature, "<GeneralSuccess/>"), 0);
    EXPECT_EQ(store.get(kScale), row.stored);
  }
}

TEST_F(TemperatureScale, RefusedUnitsNeverReachTheStore) {
  struct Row {
    int line;
    const char *query;
    const char *description;
  } rows[] = {
      {__LINE__, "unit=FAHRENHEIT", "Error parsing unit."},
      {__LINE__, "unit=kelvin", "Error parsing unit."},
      {__LINE__, "", "No unit specified."},
  };
  const std::string before = store.dump();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = run_get("temp_settemperaturescale", row.query, store.env());
    expect_response(r, general_error(Family::Temperature, 10, row.description), 1);
  }
  EXPECT_EQ(store.dump(), before);
}

TEST_F(TemperatureScale, ReadOnlyScaleIsReportedWithExitStatus0) {
  ASSERT_EQ(store.ctl({"lock", kScale}).status, 0);
  const CgiResult r = run_get("temp_settemperaturescale", "unit=Fahrenheit", store.env());
  expect_response(r, general_error(Family::Temperature, 10, "Could not set temperature scale"),
                  0);
  EXPECT_EQ(store.get(kScale), "Celsius");
}

TEST_F(TemperatureScale, StoreThatCannotBeOpenedIsReportedWithExitStatus0) {
  for (const BrokenStore &broken : kBrokenStores) {
    SCOPED_TRACE(broken.line);
    SCOPED_TRACE(broken.what);
    const std::string path = broken.make(store);
    const CgiResult r =
        run_get("temp_settemperaturescale", "unit=Fahrenheit", {{"TRESSEL_DB", path}});
    expect_response(r, general_error(Family::Temperature, 10, "Could not set temperature scale"),
                    0);
  }
  // A write never creates a store where none was.
  EXPECT_FALSE(std::ifstream(store.folder() + "/missing.db").good());
  EXPECT_EQ(store.get(kScale), "Celsius");
}

class RemoveZone : public ::testing::Test {
 protected:
  // The defaults hold zones T0 to T2; T3 to T5 are added with one parameter
  // each, so that all six valid indexes name a group.
  void SetUp() override {
    ASSERT_TRUE(store.init());
    for (const char *zone : {"T3", "T4", "T5"}) {
      ASSERT_EQ(store.ctl({"set", kZones + "." + zone + ".Name", zone}).status, 0);
    }
  }
  std::string group(const std::string &zone) const {
    return store.ctl({"list", kZones + "." + zone}).out;
  }
  TempStore store;
};

TEST_F(RemoveZone, RemovesTheZonesGroupAndNothingElse) {
  struct Row {
    int line;
    const char *query;
    const char *zone;
  } rows[] = {
      {__LINE__, "id=0", "T0"},
      {__LINE__, "id=5", "T5"},
      {__LINE__, "id=2abc", "T2"},  // the leading number is the index
      {__LINE__, "id=4&schemaversion=1", "T4"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const std::string members = group(row.zone);
    ASSERT_NE(members, "");
    const std::string before = store.dump();
    const CgiResult r = run_get("temp_removezone", row.query, store.env());
    expect_response(r, success(Family::Temperature, "<GeneralSuccess/>"), 0);
    EXPECT_EQ(group(row.zone), "");
    // Everything else stays: the dump loses exactly the group's lines.
    std::string expected = before;
    expected.erase(expected.find(members), members.size());
    EXPECT_EQ(store.dump(), expected);
  }
}

TEST_F(RemoveZone, IndexOutOfRangeTouchesNothing) {
  const char *queries[] = {"id=6", "id=-1", "id=2147483647", "id=-2147483648",
                           // Past the 32-bit range: the nearest bound, not a wrap onto 0 or 2.
                           "id=4294967296", "id=-4294967294", "id=18446744073709551618"};
  const std::string before = store.dump();
  for (const char *query : queries) {
    SCOPED_TRACE(query);
    const CgiResult r = run_get("temp_removezone", query, store.env());
    expect_response(r, general_error(Family::Temperature, 20, "Zone index out of range."), 1);
    // With a store that cannot even be opened the answer is the same: the
    // check comes before any store call.
    const CgiResult broken =
        run_get("temp_removezone", query, {{"TRESSEL_DB", store.folder() + "/missing.db"}});
    expect_response(broken, general_error(Family::Temperature, 20, "Zone index out of range."),
                    1);
  }
  EXPECT_EQ(store.dump(), before);
}

TEST_F(RemoveZone, MissingGroupIsReported) {
  ASSERT_EQ(run_get("temp_removezone", "id=3", store.env()).status, 0);
  const std::string before = store.dump();
  const CgiResult r = run_get("temp_removezone", "id=3", store.env());
  expect_response(r, general_error(Family::Temperature, 10, "Zone could not be removed."), 1);
  EXPECT_EQ(store.dump(), before);
}

TEST_F(RemoveZone, GroupWithReadOnlyMemberStaysWhole) {
  ASSERT_EQ(store.ctl({"lock", kZones + ".T1.Name"}).status, 0);
  const std::string before = store.dump();
  const CgiResult r = run_get("temp_removezone", "id=1", store.env());
  expect_response(r, general_error(Family::Temperature, 10, "Zone could not be removed."), 1);
  EXPECT_EQ(store.dump(), before);
}

TEST_F(RemoveZone, StoreThatCannotBeOpenedIsReported) {
  for (const BrokenStore &broken : kBrokenStores) {
    SCOPED_TRACE(broken.line);
    SCOPED_TRACE(broken.what);
    const CgiResult r = run_get("temp_removezone", "id=1", {{"TRESSEL_DB", broken.make(store)}});
    expect_response(r, general_error(Family::Temperature, 10, "Zone could not be removed."), 1);
  }
}

TEST_F(RemoveZone, ParseFailuresNeverReachTheStore) {
  struct Row {
    int line;
    const char *query;
    const char *description;
  } rows[] = {
      {__LINE__, "", "No index specified."},
      {__LINE__, "id=abc", "Error parsing index."},
  };
  const std::string before = store.dump();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const CgiResult r = run_get("temp_removezone", row.query, store.env());
    expect_response(r, general_error(Family::Temperature, 10, row.description), 1);
  }
  EXPECT_EQ(store.dump(), before);
}

}  // namespace
