// temp_setzone, temp_getzones and temp_gettemperaturescale end to end, each
// run as a web server runs it, against a real parameter store in a temporary
// folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "temp_store.h"

using namespace cgi_test;

namespace {

// Full names: the temperature-scale parameter, and the root under which zone i lives as the group
// kZones + ".T" + i.
const std::string kScale = "root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale";
const std::string kZones = "root.ImageSource.I0.Sensor.TemperatureZone";
// The whole answer every successful temp_setzone must print.
const std::string kGeneralSuccess = success(Family::Temperature, "<GeneralSuccess/>");

// Fixes the Temperature family, so tests give only the expected body and exit status.
void expect_response(const CgiResult &r, const std::string &expected, int status) {
  cgi_test::expect_response(r, Family::Temperature, expected, status);
}

std::string error_response(int code, const std::string &description) {
  return general_error(Family::Temperature, code, description);
}

// Stores whose file cannot serve as a store.
struct BrokenStore {
  int line;
  const char *what;
  std::string (*path)(const TempStore &store);
};

// Three ways for TRESSEL_DB to miss a store: no file, no parent folder, or a folder in place of a
// file. Each program must answer all three with the same error.
const BrokenStore kBrokenStores[] = {
    {__LINE__, "no such file", [](const TempStore &s) { return s.folder() + "/missing.db"; }},
    {__LINE__, "no such folder", [](const TempStore &s) { return s.folder() + "/no/params.db"; }},
    {__LINE__, "a folder", [](const TempStore &s) { return s.folder(); }},
};

// Copies the store's environment and replaces only TRESSEL_DB, so everything else a program needs
// stays as in a working run.
Environment broken_env(const TempStore &store, const BrokenStore &broken) {
  Environment env = store.env();
  env["TRESSEL_DB"] = broken.path(store);
  return env;
}

// A zone-definition request as parameter names and values.
using Params = std::map<std::string, std::string>;

// A valid definition of zone 3, a zone the seeded store lacks. It sends no emissivity, and the
// expected stored fields show Emissivity 95 when none is sent.
const Params kDoorway = {{"id", "3"},         {"name", "Doorway"},
                         {"left", "10"},      {"right", "200"},
                         {"top", "20"},       {"bottom", "100"},
                         {"temperature", "40"}, {"temperaturetype", "maximum"},
                         {"delaytime", "5"},  {"detectiontype", "above"}};

// The query of `params`, values as given (already escaped where needed).
std::string query_of(const Params &params) {
  // Parameters come out in the map's name order, joined by '&' without escaping.
  // {"id":"3","left":"10"} gives "id=3&left=10".
  std::string query;
  for (const auto &[name, value] : params) {
    query += (query.empty() ? "" : "&") + name + "=" + value;
  }
  return query;
}

// The group's lines as `tresselctl list` prints them, from the stored fields.
std::string group_lines(int index, const std::map<std::string, std::string> &fields) {
  // Lines come out in field-name order, the same order list uses, so "AlarmTemperature" comes
  // before "Bottom".
  std::string lines;
  for (const auto &[field, value] : fields) {
    lines += kZones + ".T" + std::to_string(index) + "." + field + "=" + value + "\n";
  }
  return lines;
}

// One zone element of temp_getzones.
struct ZoneElement {
  int id;
  // All fields are text, exactly as reported.
  std::string name, left, right, top, bottom, alarm, measure, delay, detection, emissivity;
  // Values are inserted as given, so a caller must pass already-escaped text, for example
  // "A&amp;B&lt;&gt;".
  std::string xml() const {
    return "<Zone><ZoneId>" + std::to_string(id) + "</ZoneId><Name>" + name + "</Name><Left>" +
           left + "</Left><Right>" + right + "</Right><Top>" + top + "</Top><Bottom>" + bottom +
           "</Bottom><AlarmTemperature>" + alarm + "</AlarmTemperature><TemperatureType>" +
           measure + "</TemperatureType><DelayTime>" + delay + "</DelayTime><DetectionType>" +
           detection + "</DetectionType><Emissivity>" + emissivity + "</Emissivity></Zone>";
  }
};

// The zones tresselctl init seeds.
const ZoneElement kSeeded[] = {
    {0, "Zone0", "0", "191", "0", "143", "60", "maximum", "5", "above", "95"},
    {1, "Zone1", "192", "383", "0", "143", "5", "minimum", "10", "below", "95"},
    {2, "Zone2", "96", "287", "144", "287", "40", "average", "0", "above", "95"},
};

// With no zones the answer is just the empty GetZonesSuccess element inside Success.
std::string zones_response(const std::vector<ZoneElement> &zones) {
  std::string body = "<Success><GetZonesSuccess>";
  for (const ZoneElement &z : zones) body += z.xml();
  return success(Family::Temperature, body + "</GetZonesSuccess></Success>");
}

// Each test starts from an initialised store. group(i) lists only members of group T<i>, so
// group(1) does not pick up a T10. Its empty result means the zone is absent.
class ZoneStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.init()); }
  // Asserts inside the helper, so a set that fails stops the current test and shows the store's
  // message.
  void set(const std::string &name, const std::string &value) const {
    const CgiResult r = store.ctl({"set", name, value});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  }
  std::string group(int index) const {
    return store.ctl({"list", kZones + ".T" + std::to_string(index)}).out;
  }
  CgiResult run(const std::string &program, const std::string &query = "") const {
    return run_get(program, query, store.env());
  }
  TempStore store;
};

using SetZone = ZoneStore;

// Each row changes kDoorway and gives the stored fields that differ from the doorway's. Among
// them: spaces before the name are dropped and only its first word is kept ("  Gate two" becomes
// "Gate"); "%2B7" is stored as 7; and emissivity is stored in hundredths (0.5 becomes 50). The
// group must match exactly, and nothing else in the store may change.
TEST_F(SetZone, StoresTheWholeZoneAndNothingElse) {
  const struct Row {
    int line;
    Params changes;                             // over kDoorway; "" removes
    std::map<std::string, std::string> stored;  // over the doorway's fields
  } rows[] = {
      {__LINE__, {}, {}},
      // A replaced zone keeps nothing of the old one.
      {__LINE__, {{"id", "0"}}, {}},
      {__LINE__, {{"id", "5"}, {"schemaversion", "1"}}, {}},
      {__LINE__, {{"id", "3abc"}}, {}},
      {__LINE__, {{"emissivity", "0.5"}}, {{"Emissivity", "50"}}},
      {__LINE__, {{"emissivity", "1.0"}}, {{"Emissivity", "100"}}},
      {__LINE__, {{"emissivity", "0.53"}}, {{"Emissivity", "52"}}},
      // The name is a word of at most 19 characters, stored as sent.
      {__LINE__, {{"name", "Door%26%3CCo%3E"}}, {{"Name", "Door&<Co>"}}},
      {__LINE__, {{"name", "N%C3%A4he"}}, {{"Name", "N\xC3\xA4he"}}},
      {__LINE__, {{"name", "%20%20Gate%20two"}}, {{"Name", "Gate"}}},
      {__LINE__, {{"name", "abcdefghijklmnopqrs"}}, {{"Name", "abcdefghijklmnopqrs"}}},
      // Edges of the accepted ranges.
      {__LINE__,
       {{"left", "0"}, {"right", "0"}, {"top", "0"}, {"bottom", "0"}},
       {{"Left", "0"}, {"Right", "0"}, {"Top", "0"}, {"Bottom", "0"}}},
      {__LINE__,
       {{"left", "65535"}, {"right", "65535"}, {"top", "65535"}, {"bottom", "65535"}},
       {{"Left", "65535"}, {"Right", "65535"}, {"Top", "65535"}, {"Bottom", "65535"}}},
      {__LINE__, {{"temperature", "-459"}}, {{"AlarmTemperature", "-459"}}},
      {__LINE__, {{"temperature", "1832"}}, {{"AlarmTemperature", "1832"}}},
      {__LINE__, {{"temperature", "%2B7"}}, {{"AlarmTemperature", "7"}}},
      {__LINE__,
       {{"temperature", "1"}, {"detectiontype", "increase"}},
       {{"AlarmTemperature", "1"}, {"DetectionType", "increase"}}},
      {__LINE__,
       {{"temperaturetype", "minimum"}, {"detectiontype", "below"}},
       {{"TemperatureType", "minimum"}, {"DetectionType", "below"}}},
      {__LINE__, {{"temperaturetype", "average"}}, {{"TemperatureType", "average"}}},
      {__LINE__, {{"delaytime", "0"}}, {{"DelayTime", "0"}}},
      {__LINE__, {{"delaytime", "86400"}}, {{"DelayTime", "86400"}}},
  };
  const std::map<std::string, std::string> doorway = {
      {"Name", "Doorway"},       {"Left", "10"},
      {"Right", "200"},          {"Top", "20"},
      {"Bottom", "100"},         {"AlarmTemperature", "40"},
      {"TemperatureType", "maximum"}, {"DelayTime", "5"},
      {"DetectionType", "above"}, {"Emissivity", "95"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    Params params = kDoorway;
    for (const auto &[name, value] : row.changes) params[name] = value;
    // stoi reads only the leading digits, so the "3abc" row is checked against group 3.
    const int index = std::stoi(params["id"]);
    std::map<std::string, std::string> stored = doorway;
    for (const auto &[field, value] : row.stored) stored[field] = value;

    // The expected rest of the store is the dump with this index's old lines cut out. For id 0,
    // the seeded Zone0 lines go.
    const std::string old_group = group(index);
    std::string expected_dump = store.dump();
    if (!old_group.empty()) expected_dump.erase(expected_dump.find(old_group), old_group.size());

    const CgiResult r = run("temp_setzone", query_of(params));
    expect_response(r, kGeneralSuccess, 0);
    // An exact match shows that no field of a replaced zone survives; Emissivity included.
    EXPECT_EQ(group(index), group_lines(index, stored));
    // Everything else stays as it was.
    std::string dump = store.dump();
    const std::string now = group(index);
    // Cuts out the new group's lines. What remains must equal the old store without the old group,
    // so no parameter outside the group was touched.
    dump.erase(dump.find(now), now.size());
    EXPECT_EQ(dump, expected_dump);
  }
}

// A POST whose body is the same query must be handled like the GET and store zone 3.
TEST_F(SetZone, PostAnswersAsGet) {
  const CgiResult r = run_post("temp_setzone", query_of(kDoorway), store.env());
  expect_response(r, kGeneralSuccess, 0);
  EXPECT_NE(group(3), "");
}

// Each row drops or replaces one parameter of kDoorway. Numbers past 32 bits must be refused, not
// wrapped: 4294967299 is 2^32 + 3 and would read as 3. A left of 201 fails as "right out of range"
// because it passes the right edge of 200.
TEST_F(SetZone, BadValuesNeverReachTheStore) {
  const std::string over_19 = "abcdefghijklmnopqrst";
  const struct Row {
    int line;
    const char *param;
    const char *value;  // null: the parameter is left out
    int code;
    const char *description;
  } rows[] = {
      {__LINE__, "schemaversion", "2", 40, "Illegal schemaversion."},
      {__LINE__, "schemaversion", "abc", 10, "Error parsing schemaversion."},
      {__LINE__, "id", nullptr, 10, "No index specified."},
      {__LINE__, "id", "abc", 10, "Error parsing index."},
      {__LINE__, "id", "", 10, "Error parsing index."},
      {__LINE__, "id", "6", 20, "Zone index out of range."},
      {__LINE__, "id", "-1", 20, "Zone index out of range."},
      {__LINE__, "id", "4294967299", 20, "Zone index out of range."},   // not 3
      {__LINE__, "id", "-4294967293", 20, "Zone index out of range."},  // not 3
      {__LINE__, "id", "99999999999999999999", 20, "Zone index out of range."},
      {__LINE__, "emissivity", "0.49", 10, "Error parsing emissivity."},
      {__LINE__, "emissivity", "1.01", 10, "Error parsing emissivity."},
      {__LINE__, "emissivity", "nan", 10, "Error parsing emissivity."},
      {__LINE__, "emissivity", "abc", 10, "Error parsing emissivity."},
      {__LINE__, "name", nullptr, 10, "No name specified."},
      {__LINE__, "name", "", 10, "Error parsing name."},
      {__LINE__, "name", "%20", 10, "Error parsing name."},
      {__LINE__, "name", over_19.c_str(), 10, "Error parsing name."},
      {__LINE__, "name", "Door%01", 10, "Error parsing name."},    // a control character
      {__LINE__, "name", "Door%C3%28", 10, "Error parsing name."}, // not UTF-8
      {__LINE__, "name", "%EF%BF%BE", 10, "Error parsing name."},  // U+FFFE
      {__LINE__, "left", nullptr, 10, "No left specified."},
      {__LINE__, "left", "x", 10, "Error parsing left."},
      {__LINE__, "left", "-1", 20, "Zone left out of range."},
      {__LINE__, "left", "201", 20, "Zone right out of range."},  // right of the right edge
      {__LINE__, "left", "2147483648", 20, "Zone left out of range."},
      {__LINE__, "left", "4294967306", 20, "Zone left out of range."},  // not 10
      {__LINE__, "right", nullptr, 10, "No right specified."},
      {__LINE__, "right", "-", 10, "Error parsing right."},
      {__LINE__, "right", "9", 20, "Zone right out of range."},
      {__LINE__, "right", "65536", 20, "Zone right out of range."},
      {__LINE__, "right", "4294967496", 20, "Zone right out of range."},  // not 200
      {__LINE__, "top", nullptr, 10, "No top specified."},
      {__LINE__, "top", "top", 10, "Error parsing top."},
      {__LINE__, "top", "-20", 20, "Zone top out of range."},
      {__LINE__, "top", "-4294967276", 20, "Zone top out of range."},  // not 20
      {__LINE__, "bottom", nullptr, 10, "No bottom specified."},
      {__LINE__, "bottom", "%2B", 10, "Error parsing bottom."},
      {__LINE__, "bottom", "19", 20, "Zone bottom out of range."},
      {__LINE__, "bottom", "65536", 20, "Zone bottom out of range."},
      {__LINE__, "bottom", "4294967396", 20, "Zone bottom out of range."},  // not 100
      {__LINE__, "temperature", nullptr, 10, "No alarmTemp specified."},
      {__LINE__, "temperature", "warm", 10, "Error parsing alarmTemp."},
      {__LINE__, "temperature", "-460", 20, "Zone alarmTemp out of range."},
      {__LINE__, "temperature", "1833", 20, "Zone alarmTemp out of range."},
      {__LINE__, "temperature", "4294967336", 20, "Zone alarmTemp out of range."},  // not 40
      {__LINE__, "temperature", "-99999999999", 20, "Zone alarmTemp out of range."},
      {__LINE__, "temperaturetype", nullptr, 10, "No TemperatureType specified."},
      {__LINE__, "temperaturetype", "", 10, "Error parsing TemperatureType."},
      {__LINE__, "temperaturetype", "median", 10, "Error parsing TemperatureType."},
      {__LINE__, "temperaturetype", "Maximum", 10, "Error parsing TemperatureType."},
      {__LINE__, "temperaturetype", "maximumxxx", 10, "Error parsing TemperatureType."},
      {__LINE__, "delaytime", nullptr, 10, "No alarmDelay specified."},
      {__LINE__, "delaytime", "soon", 10, "Error parsing alarmDelay."},
      {__LINE__, "delaytime", "-1", 20, "Zone alarmDelay out of range."},
      {__LINE__, "delaytime", "86401", 20, "Zone alarmDelay out of range."},
      {__LINE__, "delaytime", "4294967301", 20, "Zone alarmDelay out of range."},  // not 5
      {__LINE__, "detectiontype", nullptr, 10, "No alarmType specified."},
      {__LINE__, "detectiontype", "", 10, "Error parsing alarmType."},
      {__LINE__, "detectiontype", "rise", 10, "Error parsing alarmType."},
      {__LINE__, "detectiontype", "Above", 10, "Error parsing alarmType."},
      {__LINE__, "detectiontype", "increasing12", 10, "Error parsing alarmType."},
  };
  // The store is compared once, after every row, so a write by any refused request would show up.
  const std::string before = store.dump();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    Params params = kDoorway;
    if (row.value == nullptr) {
      params.erase(row.param);
    } else {
      params[row.param] = row.value;
    }
    const CgiResult r = run("temp_setzone", query_of(params));
    expect_response(r, error_response(row.code, row.description), 1);
  }
  EXPECT_EQ(store.dump(), before);
}

// An "increase" alarm needs a temperature of at least 1, so 0 and -5 are refused. Group 3 is not
// seeded, so it must still be absent.
TEST_F(SetZone, ARiseIsAtLeastOneDegree) {
  for (const char *temperature : {"0", "-5"}) {
    SCOPED_TRACE(temperature);
    Params params = kDoorway;
    params["detectiontype"] = "increase";
    params["temperature"] = temperature;
    expect_response(run("temp_setzone", query_of(params)),
                    error_response(20, "Zone alarmTemp out of range."), 1);
  }
  EXPECT_EQ(group(3), "");
}

TEST_F(SetZone, StoreFailuresAreReported) {
  for (const BrokenStore &broken : kBrokenStores) {
    SCOPED_TRACE(broken.line);
    SCOPED_TRACE(broken.what);
    const CgiResult r = run_get("temp_setzone", query_of(kDoorway), broken_env(store, broken));
    expect_response(r, error_response(10, "Could not set zone."), 1);
  }
  // A write never creates a store where none was.
  EXPECT_NE(access((store.folder() + "/missing.db").c_str(), F_OK), 0);
}

// Replacing zone 1 needs its group deleted, and the lock on T1.Name stops that. An unchanged dump
// shows no field was written anyway.
TEST_F(SetZone, ZoneThatCannotBeReplacedStaysWhole) {
  // A read-only field: the group cannot be deleted, and no field is written.
  ASSERT_EQ(store.ctl({"lock", kZones + ".T1.Name"}).status, 0);
  const std::string before = store.dump();
  Params params = kDoorway;
  params["id"] = "1";
  expect_response(run("temp_setzone", query_of(params)),
                  error_response(10, "Could not set zone."), 1);
  EXPECT_EQ(store.dump(), before);
}

// T3 holds only a locked Note, so the group cannot be deleted. The zone is still written beside it
// and the Note stays.
TEST_F(SetZone, GroupThatIsNoZoneIsWrittenOverWhenItCannotBeDeleted) {
  // A read-only parameter of no field: the zone lands beside it.
  set(kZones + ".T3.Note", "keep");
  ASSERT_EQ(store.ctl({"lock", kZones + ".T3.Note"}).status, 0);
  expect_response(run("temp_setzone", query_of(kDoorway)), kGeneralSuccess, 0);
  EXPECT_EQ(store.get(kZones + ".T3.Note"), "keep");
  EXPECT_EQ(store.get(kZones + ".T3.DetectionType"), "above");

  // A read-only Name in a group without DetectionType: the write of the name
  // fails, and the group stays one that is no zone.
  set(kZones + ".T4.Name", "Old");
  ASSERT_EQ(store.ctl({"lock", kZones + ".T4.Name"}).status, 0);
  Params params = kDoorway;
  params["id"] = "4";
  expect_response(run("temp_setzone", query_of(params)),
                  error_response(10, "Could not set zone."), 1);
  EXPECT_EQ(store.get(kZones + ".T4.Name"), "Old");
  EXPECT_EQ(store.ctl({"get", kZones + ".T4.DetectionType"}).status, 1);
  EXPECT_EQ(run("temp_getzones").out.find("<ZoneId>4</ZoneId>"), std::string::npos);
}

// The flock lock belongs to the open file, which the forked child shares. Once the parent closes
// its copy, the lock lasts until the child exits after 500 ms. The 400 ms threshold leaves room
// for the time between the fork and the program's start.
TEST_F(SetZone, WaitsForTheZonesLock) {
  // Another request holds the zones lock (as temp_getzones does, shared) for
  // half a second: the definition waits for it, then lands. The lock goes
  // with the child that shares the lock's open file.
  const std::string lock_path = store.folder() + "/thermal-temperature-zones.lock";
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    usleep(500 * 1000);
    _exit(0);
  }
  // Without this close, the parent's copy of the open file would keep the shared lock past the
  // child's exit, and temp_setzone would wait forever.
  close(fd);
  const auto begin = std::chrono::steady_clock::now();
  const CgiResult r = run("temp_setzone", query_of(kDoorway));
  const auto waited = std::chrono::steady_clock::now() - begin;
  // Reaps the holder, which has exited once temp_setzone could take the lock.
  waitpid(holder, nullptr, 0);
  expect_response(r, kGeneralSuccess, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(400));
}

using GetZones = ZoneStore;

// Extra parameters such as id are ignored, and schemaversion=1 is accepted: both calls give the
// seeded list.
TEST_F(GetZones, ReportsTheSeededZones) {
  expect_response(run("temp_getzones"), zones_response({kSeeded[0], kSeeded[1], kSeeded[2]}), 0);
  expect_response(run("temp_getzones", "schemaversion=1&id=7"),
                  zones_response({kSeeded[0], kSeeded[1], kSeeded[2]}), 0);
}

// Zone 5 is defined before zone 3 and zone 1 is removed, yet the answer runs 0, 2, 3, 5. Zone 5's
// name is escaped, and its emissivity of 0.8 is reported as 80.
TEST_F(GetZones, ReportsDefinedZonesInIndexOrder) {
  Params params = kDoorway;
  params["id"] = "5";
  params["name"] = "A%26B%3C%3E";
  params["emissivity"] = "0.8";
  ASSERT_EQ(run("temp_setzone", query_of(params)).status, 0);
  params = kDoorway;
  params["temperature"] = "-40";
  params["detectiontype"] = "below";
  params["temperaturetype"] = "minimum";
  ASSERT_EQ(run("temp_setzone", query_of(params)).status, 0);
  ASSERT_EQ(run("temp_removezone", "id=1").status, 0);
  expect_response(
      run("temp_getzones"),
      zones_response({kSeeded[0], kSeeded[2],
                      {3, "Doorway", "10", "200", "20", "100", "-40", "minimum", "5", "below", "95"},
                      {5, "A&amp;B&lt;&gt;", "10", "200", "20", "100", "40", "maximum", "5",
                       "above", "80"}}),
      0);
}

// Every row uses a fresh store, so each defect is seen alone. A zone with a bad or missing field
// drops out, while its neighbours 0 and 2 are still reported.
TEST_F(GetZones, IncompleteOrMalformedGroupsAreLeftOut) {
  // Zone 1 as seeded, with one field changed ("" removes it); what zone 1
  // then looks like in the list, or null when it is left out.
  const ZoneElement zone1 = kSeeded[1];
  // Copies zone 1 and applies one change, giving the element the answer should hold.
  const auto with = [&](auto change) {
    ZoneElement z = zone1;
    change(z);
    return z;
  };
  const struct Row {
    int line;
    const char *field;
    std::string value;
    std::optional<ZoneElement> reported;
  } rows[] = {
      {__LINE__, "Name", "", std::nullopt},
      {__LINE__, "Left", "", std::nullopt},
      {__LINE__, "Right", "", std::nullopt},
      {__LINE__, "Top", "", std::nullopt},
      {__LINE__, "Bottom", "", std::nullopt},
      {__LINE__, "AlarmTemperature", "", std::nullopt},
      {__LINE__, "TemperatureType", "", std::nullopt},
      {__LINE__, "DelayTime", "", std::nullopt},
      {__LINE__, "DetectionType", "", std::nullopt},
      {__LINE__, "Left", "12 ", std::nullopt},
      {__LINE__, "Left", "0x10", std::nullopt},
      {__LINE__, "Right", "2147483648", std::nullopt},
      {__LINE__, "Top", "-", std::nullopt},
      {__LINE__, "Bottom", "<b/>", std::nullopt},
      {__LINE__, "DelayTime", "-1", std::nullopt},
      {__LINE__, "AlarmTemperature", "1e3", std::nullopt},
      {__LINE__, "AlarmTemperature", "5.", std::nullopt},
      {__LINE__, "TemperatureType", "max", std::nullopt},
      {__LINE__, "DetectionType", "below ", std::nullopt},
      {__LINE__, "Emissivity", "0", std::nullopt},
      {__LINE__, "Emissivity", "101", std::nullopt},
      {__LINE__, "Emissivity", "95%", std::nullopt},
      {__LINE__, "Name", std::string(64, 'n'), std::nullopt},  // longer than reported
      // Accepted forms, reported as stored; words in the list's spelling.
      {__LINE__, "Name", std::string(63, 'n'), with([](ZoneElement &z) { z.name = std::string(63, 'n'); })},
      {__LINE__, "Name", "a&b <c>", with([](ZoneElement &z) { z.name = "a&amp;b &lt;c&gt;"; })},
      {__LINE__, "Left", "-2147483648", with([](ZoneElement &z) { z.left = "-2147483648"; })},
      {__LINE__, "AlarmTemperature", "-12.5", with([](ZoneElement &z) { z.alarm = "-12.5"; })},
      {__LINE__, "TemperatureType", "MINIMUM", with([](ZoneElement &z) { z.measure = "minimum"; })},
      {__LINE__, "DetectionType", "Increase", with([](ZoneElement &z) { z.detection = "increase"; })},
      {__LINE__, "Emissivity", "1", with([](ZoneElement &z) { z.emissivity = "1"; })},
      {__LINE__, "Emissivity", "100", with([](ZoneElement &z) { z.emissivity = "100"; })},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    TempStore fresh;
    ASSERT_TRUE(fresh.init());
    const std::string name = kZones + ".T1." + row.field;
    // An empty value stands for removal. The group is deleted and rewritten from zone 1's nine
    // listed fields minus this one; Emissivity is not among them.
    if (row.value.empty()) {
      // No single parameter can be removed: the group is written anew without it.
      ASSERT_EQ(fresh.ctl({"delete-group", kZones + ".T1"}).status, 0);
      const std::map<std::string, std::string> fields = {
          {"Name", zone1.name},        {"Left", zone1.left},
          {"Right", zone1.right},      {"Top", zone1.top},
          {"Bottom", zone1.bottom},    {"AlarmTemperature", zone1.alarm},
          {"TemperatureType", zone1.measure}, {"DelayTime", zone1.delay},
          {"DetectionType", zone1.detection}};
      for (const auto &[field, value] : fields) {
        if (field == row.field) continue;
        ASSERT_EQ(fresh.ctl({"set", kZones + ".T1." + field, value}).status, 0);
      }
    } else {
      ASSERT_EQ(fresh.ctl({"set", name, row.value}).status, 0);
    }
    // Zone 1 sits between zones 0 and 2 only when it is reported.
    std::vector<ZoneElement> expected = {kSeeded[0]};
    if (row.reported) expected.push_back(*row.reported);
    expected.push_back(kSeeded[2]);
    expect_response(run_get("temp_getzones", "", fresh.env()), zones_response(expected), 0);
  }
}

// With every seeded zone removed, the answer is still a success, with an empty list.
TEST_F(GetZones, NoZoneIsAnEmptyList) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run("temp_removezone", "id=" + std::to_string(i)).status, 0);
  }
  expect_response(run("temp_getzones"), zones_response({}), 0);
}

// Each loop overwrites T2's Name with a text that XML cannot carry (a control character, broken
// UTF-8, U+FFFF). The whole answer fails rather than leaving the zone out.
TEST_F(GetZones, TextsXmlCannotCarryFailTheAnswer) {
  for (const char *name : {"Zone\x01", "Zone\xC3\x28", "Zone\xEF\xBF\xBF"}) {
    SCOPED_TRACE(name);
    set(kZones + ".T2.Name", name);
    expect_response(run("temp_getzones"), error_response(10, "Could not get zones."), 1);
  }
}

TEST_F(GetZones, StoreFailuresAreReported) {
  for (const BrokenStore &broken : kBrokenStores) {
    SCOPED_TRACE(broken.line);
    SCOPED_TRACE(broken.what);
    const CgiResult r = run_get("temp_getzones", "", broken_env(store, broken));
    expect_response(r, error_response(10, "Could not get zones."), 1);
  }
  // Only schema version 1 is accepted; 2 gets error 40.
  expect_response(run("temp_getzones", "schemaversion=2"),
                  error_response(40, "Illegal schemaversion."), 1);
}

using GetTemperatureScale = ZoneStore;

std::string scale_response(const std::string &word) {
  return success(Family::Temperature,
                 "<Success><GetTemperatureScaleSuccess><TemperatureScale>" + word +
                     "</TemperatureScale></GetTemperatureScaleSuccess></Success>");
}

// The word is reported as it was set, case included, so "fahrenheit" stays lowercase.
TEST_F(GetTemperatureScale, ReportsTheWordAsSet) {
  expect_response(run("temp_gettemperaturescale"), scale_response("Celsius"), 0);
  for (const char *unit : {"fahrenheit", "Fahrenheit", "celsius", "Celsius"}) {
    SCOPED_TRACE(unit);
    ASSERT_EQ(run("temp_settemperaturescale", std::string("unit=") + unit).status, 0);
    expect_response(run("temp_gettemperaturescale", "schemaversion=1"), scale_response(unit), 0);
  }
}

// Values are stored directly, past temp_settemperaturescale. The 64 '&' become 320 bytes of
// "&amp;" and still fit, while 65 characters are refused as too long.
TEST_F(GetTemperatureScale, StoredTextsAreEscapedOrRefused) {
  const struct Row {
    int line;
    std::string stored;
    std::optional<std::string> reported;  // none: refused
  } rows[] = {
      {__LINE__, "", ""},
      {__LINE__, "Kelvin & <b>", "Kelvin &amp; &lt;b&gt;"},
      {__LINE__, "\xC2\xB0" "C", "\xC2\xB0" "C"},
      {__LINE__, std::string(64, '&'), [] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "&amp;";
         return s;
       }()},
      {__LINE__, std::string(65, 'K'), std::nullopt},  // longer than is reported
      {__LINE__, "Cel\x01sius", std::nullopt},
      {__LINE__, "Cel\xFFsius", std::nullopt},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    set(kScale, row.stored);
    const std::string expected =
        row.reported ? scale_response(*row.reported)
                     : error_response(10, "Could not get temperature scale.");
    expect_response(run("temp_gettemperaturescale"), expected, row.reported ? 0 : 1);
  }
}

TEST_F(GetTemperatureScale, MissingScaleAndStoreFailuresAreReported) {
  for (const BrokenStore &broken : kBrokenStores) {
    SCOPED_TRACE(broken.line);
    SCOPED_TRACE(broken.what);
    const CgiResult r = run_get("temp_gettemperaturescale", "", broken_env(store, broken));
    expect_response(r, error_response(10, "Could not get temperature scale."), 1);
  }
  // Deleting the IrAlarm group removes the scale parameter, and its absence must be an error, not
  // an empty scale.
  ASSERT_EQ(store.ctl({"delete-group", "root.ImageSource.I0.Sensor.IrAlarm"}).status, 0);
  expect_response(run("temp_gettemperaturescale"),
                  error_response(10, "Could not get temperature scale."), 1);
}

}  // namespace

// temp_setzone killed at random points of its run, again and again: the zone
// group is always the old zone, the new one, or (only after SIGKILL) a group
// that is not a zone, which temp_getzones leaves out; never a mix.
class SetZoneKilled : public ZoneStore {
 protected:
  using Fields = std::map<std::string, std::string>;

  // Starts temp_setzone with `query`, sends `signal_number` after `delay`,
  // and returns how the run ended: its exit status or 128 + the signal.
  int run_and_kill(const std::string &query, int signal_number,
                   std::chrono::microseconds delay) const {
    // The environment is built here rather than in run_get because the process must be signalled
    // while it runs. Sanitizer options are passed on so instrumented builds behave as they do
    // elsewhere.
    Environment env = store.env();
    env["REQUEST_METHOD"] = "GET";
    env["QUERY_STRING"] = query;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char *value = getenv(name)) env[name] = value;
    }
    // The strings of entries must outlive envp, which points into them. Both are built before
    // fork, so the child only redirects and execs.
    std::vector<std::string> entries;
    for (const auto &[key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char *> envp;
    for (std::string &entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string path = program_path("temp_setzone");
    const pid_t pid = fork();
    if (pid == 0) {
      // All three standard streams go to /dev/null, so the child neither reads the test's input
      // nor writes into its output.
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
      execve(argv[0], argv, envp.data());
      // Status 127 marks a failed execve.
      _exit(127);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, signal_number);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A run that finished gives its exit status, and one killed gives 128 + the signal, as shells
    // report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The group T2 as stored: field name -> value.
  Fields stored() const {
    // Each line reads kZones + ".T2.Field=value". The field is the text between that prefix and
    // '=', so "….T2.Name=Zone2" gives Name → Zone2.
    Fields fields;
    const std::string prefix = kZones + ".T2.";
    std::string lines = group(2);
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = lines.substr(start, end - start);
      const size_t equals = line.find('=');
      fields[line.substr(prefix.size(), equals - prefix.size())] = line.substr(equals + 1);
    }
    return fields;
  }

  // True only when all nine listed fields are present; Emissivity is not required.
  static bool complete(const Fields &f) {
    for (const char *field : {"Name", "Left", "Right", "Top", "Bottom", "AlarmTemperature",
                              "TemperatureType", "DelayTime", "DetectionType"}) {
      if (f.find(field) == f.end()) return false;
    }
    return true;
  }
};

TEST_F(SetZoneKilled, ZoneIsOldOrNewNeverAMix) {
  // Two definitions that differ from each other and from the seeded zone 2
  // in every field.
  struct Definition {
    const char *query;
    Fields fields;
  };
  const Definition definitions[] = {
      {"id=2&name=Alpha&left=1&right=11&top=2&bottom=12&temperature=30&temperaturetype=maximum"
       "&delaytime=1&detectiontype=below&emissivity=0.6",
       {{"Name", "Alpha"}, {"Left", "1"}, {"Right", "11"}, {"Top", "2"}, {"Bottom", "12"},
        {"AlarmTemperature", "30"}, {"TemperatureType", "maximum"}, {"DelayTime", "1"},
        {"DetectionType", "below"}, {"Emissivity", "60"}}},
      {"id=2&name=Beta&left=3&right=13&top=4&bottom=14&temperature=7&temperaturetype=minimum"
       "&delaytime=2&detectiontype=increase&emissivity=0.7",
       {{"Name", "Beta"}, {"Left", "3"}, {"Right", "13"}, {"Top", "4"}, {"Bottom", "14"},
        {"AlarmTemperature", "7"}, {"TemperatureType", "minimum"}, {"DelayTime", "2"},
        {"DetectionType", "increase"}, {"Emissivity", "70"}}},
  };
  // How long a whole run takes here: the kills fall anywhere from the start
  // to a little past the end.
  const auto begin = std::chrono::steady_clock::now();
  // The four runs alternate the two definitions. longest is 5/4 of their average: an average of
  // 8000 µs lets delays reach 10000 µs.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(run("temp_setzone", definitions[i % 2].query).status, 0);
  const auto run_time = (std::chrono::steady_clock::now() - begin) / 4;
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(run_time * 5 / 4);

  // A fixed seed makes the delays the same on every run.
  std::mt19937 random(20261212);
  struct Count {
    int old_zone = 0, new_zone = 0, no_zone = 0;
  };
  std::map<int, Count> counts;
  // The fourth warm-up run stored definitions[1], so round 0 writes definitions[0].
  Fields before = stored();
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    // Rounds alternate SIGKILL and SIGTERM, so each signal meets both delay spans.
    const int signal_number = round % 2 == 0 ? SIGKILL : SIGTERM;
    // The next definition always differs from what is stored, so the old and new zone can be told
    // apart.
    const Definition &next = definitions[before == definitions[0].fields ? 1 : 0];
    // Every other pair of rounds kills within the first quarter: start-up,
    // parsing and the old group's removal.
    const int64_t span = round % 4 < 2 ? longest.count() : longest.count() / 4;
    const auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, span)(random));
    const int status = run_and_kill(next.query, signal_number, delay);
    // A run either finished (0) or died of the signal; no other exit status is allowed.
    EXPECT_TRUE(status == 0 || status == 128 + signal_number) << status;

    const Fields after = stored();
    Count &count = counts[signal_number];
    // Equal to before means the kill came before any lasting write.
    if (after == before) {
      ++count.old_zone;
    } else if (after == next.fields) {
      ++count.new_zone;
    } else {
      // Not a zone at all: allowed only when the run could not finish.
      EXPECT_EQ(signal_number, SIGKILL);
      EXPECT_FALSE(complete(after)) << testing::PrintToString(after);
      ++count.no_zone;
    }
    // temp_getzones reports the zone exactly when it is whole.
    const CgiResult zones = run("temp_getzones");
    ASSERT_EQ(zones.status, 0);
    // temp_getzones must report zone 2 exactly when the stored group is complete, and then with
    // the stored name.
    EXPECT_EQ(zones.out.find("<ZoneId>2</ZoneId>") != std::string::npos, complete(after));
    if (complete(after)) {
      EXPECT_NE(zones.out.find("<Name>" + after.at("Name") + "</Name>"), std::string::npos);
    }
    // The next round compares against what is stored now, even a group that is not a zone.
    before = after;
  }
  for (const auto &[signal_number, count] : counts) {
    printf("killed with %s: %d old zone, %d new zone, %d no zone\n",
           signal_number == SIGKILL ? "SIGKILL" : "SIGTERM", count.old_zone, count.new_zone,
           count.no_zone);
  }
  // Both ends were reached: kills before the writes and after them.
  EXPECT_GT(counts[SIGTERM].old_zone + counts[SIGKILL].old_zone, 0);
  EXPECT_GT(counts[SIGTERM].new_zone + counts[SIGKILL].new_zone, 0);
}
