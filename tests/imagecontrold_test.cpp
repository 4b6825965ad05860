// The simulated image-control service: its scene and texts on their own, and
// both programs run against the daemon on a private bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "image_control_fixture.h"
#include "simulation.h"
#include "temp_store.h"
#include "tressel/store.h"
#include "zone_store.h"

using namespace cgi_test;
using namespace imagecontrol;

namespace {

// The form temp_getzonestatus reads, with our service's own number format
// (four digits in Fahrenheit), and the spot entry temp_getspottemperature
// reads after the end marker.
const std::regex kZoneTemperatures(
    R"(([0-5]:-?\d{1,4}\.\d,-?\d{1,4}\.\d,-?\d{1,4}\.\d;([ABI]:)?)*E(:X:-?\d{1,4}\.\d,\(\d+,\d+\))?)");

std::unique_ptr<Camera> camera(uint64_t seed, bool fixed) {
  auto c = std::make_unique<Camera>();
  camera_init(c.get(), seed, fixed);
  return c;
}

TEST(Simulation, TextsHaveTheFormTheProgramsReadAndFitTheirBuffer) {
  for (uint64_t seed : {1, 2, 3, 7, 12345}) {
    SCOPED_TRACE(seed);
    auto c = camera(seed, false);
    camera_set_fahrenheit(c.get(), seed % 2 == 0);
    ASSERT_EQ(camera_request_spot(c.get(), "X:(383,287),E:50"), 0);
    for (double t = 0; t < 900; t += 3.7) {
      camera_tick(c.get(), t);
      const std::string text = c->zone_temperatures;
      EXPECT_LT(text.size(), kTextSize);
      EXPECT_TRUE(std::regex_match(text, kZoneTemperatures)) << text;
      for (int i = 0; i < c->zone_count; ++i) {
        const ZoneState &z = c->zones[i];
        EXPECT_LE(z.minimum, z.average);
        EXPECT_LE(z.average, z.maximum);
      }
    }
  }
}

TEST(Simulation, SceneHasBackgroundWarmHotAndColdObjects) {
  auto c = camera(1, true);
  double low = INFINITY, high = -INFINITY;
  for (const auto &row : c->scene.frame) {
    for (float t : row) {
      low = std::min<double>(low, t);
      high = std::max<double>(high, t);
    }
  }
  EXPECT_LT(low, 12);   // the cold drink
  EXPECT_GT(high, 55);  // the machine part
  // The room itself.
  EXPECT_NEAR(c->zones[3].average, 21, 3);
}

TEST(Simulation, FixedSceneStaysAndLiveSceneMoves) {
  // Once the alarms' delays have passed, nothing changes any more.
  auto still = camera(5, true);
  camera_tick(still.get(), 30);
  const std::string first = still->zone_temperatures;
  camera_tick(still.get(), 60);
  EXPECT_EQ(still->zone_temperatures, first);

  auto live = camera(5, false);
  const std::string before = live->zone_temperatures;
  camera_tick(live.get(), 30);
  EXPECT_NE(live->zone_temperatures, before);
}

TEST(Simulation, SpotEntryFollowsTheRequestAtOnce) {
  auto c = camera(1, true);
  const double apparent = c->scene.frame[80][120];
  ASSERT_EQ(camera_request_spot(c.get(), "X:(120,80),E:100"), 0);
  char expected[64];
  snprintf(expected, sizeof expected, "E:X:%.1f,(120,80)", apparent);
  const std::string text = c->zone_temperatures;
  EXPECT_EQ(text.substr(text.find("E:X:")), expected);
  EXPECT_STREQ(c->spot.request, "X:(120,80),E:100");

  // Points outside the sensor get no reading; the last request holds.
  const struct Row {
    int line;
    const char *request;
  } outside[] = {
      {__LINE__, "X:(-1,0),E:95"},
      {__LINE__, "X:(384,0),E:95"},
      {__LINE__, "X:(0,288),E:95"},
      {__LINE__, "X:(-2147483648,2147483647),E:95"},
  };
  for (const Row &row : outside) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(camera_request_spot(c.get(), row.request), 0);
    EXPECT_EQ(std::string(c->zone_temperatures).find('X'), std::string::npos);
  }
}

// The numbers of a ZoneTemperatures text, in order.
std::vector<double> numbers_of(const std::string &text) {
  static const std::regex number(R"(-?\d+\.\d)");
  std::vector<double> numbers;
  for (std::sregex_iterator i(text.begin(), text.end(), number), end; i != end; ++i) {
    numbers.push_back(std::stod(i->str()));
  }
  return numbers;
}

TEST(Simulation, ReadingsFollowTheScale) {
  auto c = camera(4, true);
  ASSERT_EQ(camera_request_spot(c.get(), "X:(120,80),E:90"), 0);
  const std::string celsius = c->zone_temperatures;
  EXPECT_FALSE(camera_set_fahrenheit(c.get(), false));
  EXPECT_TRUE(camera_set_fahrenheit(c.get(), true));
  camera_measure(c.get(), 0);
  const std::string fahrenheit = c->zone_temperatures;
  // The same records (indexes, alarm letters, spot point), each reading
  // converted from the one-decimal Celsius reading within rounding.
  const std::vector<double> in_c = numbers_of(celsius), in_f = numbers_of(fahrenheit);
  ASSERT_EQ(in_c.size(), in_f.size());
  ASSERT_EQ(in_c.size(), static_cast<size_t>(c->zone_count) * 3 + 1);
  for (size_t i = 0; i < in_c.size(); ++i) {
    EXPECT_NEAR(in_f[i], in_c[i] * 9 / 5 + 32, 0.05 * 9 / 5 + 0.051) << i;
  }
  EXPECT_EQ(std::regex_replace(celsius, std::regex(R"(-?\d+\.\d)"), "T"),
            std::regex_replace(fahrenheit, std::regex(R"(-?\d+\.\d)"), "T"));

  // The hottest and coldest readings still take six characters at most.
  c->scene.frame[80][120] = 5000;
  ASSERT_EQ(camera_request_spot(c.get(), "X:(120,80),E:100"), 0);
  EXPECT_NE(std::string(c->zone_temperatures).find("X:1831.8,(120,80)"), std::string::npos);
  c->scene.frame[80][120] = -200;
  ASSERT_EQ(camera_request_spot(c.get(), "X:(120,80),E:100"), 0);
  EXPECT_NE(std::string(c->zone_temperatures).find("X:-147.8,(120,80)"), std::string::npos);
}

TEST(Simulation, MalformedSpotRequestsAreRefused) {
  auto c = camera(1, true);
  ASSERT_EQ(camera_request_spot(c.get(), "X:(1,2),E:95"), 0);
  const struct Row {
    int line;
    const char *request;
  } rows[] = {
      {__LINE__, ""},
      {__LINE__, "X:(1,2)"},
      {__LINE__, "X:(1,2),E:0"},
      {__LINE__, "X:(1,2),E:101"},
      {__LINE__, "X:(1,2),E:95 "},
      {__LINE__, "X:(1;2),E:95"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(camera_request_spot(c.get(), row.request), -1);
    EXPECT_STREQ(c->spot.request, "X:(1,2),E:95");
  }
}

TEST(Simulation, EmissivityCorrection) {
  EXPECT_DOUBLE_EQ(apply_emissivity(55.0, 100), 55.0);
  // An object at the reflected temperature shows it whatever its emissivity.
  EXPECT_NEAR(apply_emissivity(kReflectedCelsius, 50), kReflectedCelsius, 1e-9);
  // A poor emitter is hotter, or colder, than it looks.
  EXPECT_GT(apply_emissivity(60.0, 50), 85.0);
  EXPECT_LT(apply_emissivity(10.0, 50), 0.0);
  EXPECT_GT(apply_emissivity(60.0, 95), apply_emissivity(60.0, 98));
}

TEST(Simulation, AlarmsHoldAfterTheirDelay) {
  // Measurements over time of a zone with alarm temperature 30 and delay 2.
  const struct Row {
    int line;
    Detection detection;
    Measure measure;
    std::vector<std::pair<double, double>> samples;  // seconds, measured value
    bool triggered;
  } rows[] = {
      {__LINE__, Detection::Above, Measure::Maximum, {{0, 31}}, false},  // not yet for 2 s
      {__LINE__, Detection::Above, Measure::Maximum, {{0, 31}, {1, 32}, {2, 31}}, true},
      {__LINE__, Detection::Above, Measure::Maximum, {{0, 31}, {1, 29}, {2, 31}}, false},
      {__LINE__, Detection::Above, Measure::Maximum, {{0, 30}, {5, 30}}, false},  // not above
      {__LINE__, Detection::Below, Measure::Minimum, {{0, 29}, {2.5, 12}}, true},
      {__LINE__, Detection::Below, Measure::Average, {{0, 31}, {9, 29}}, false},
      // Increase: a rise of 30 degrees within 2 seconds.
      {__LINE__, Detection::Increase, Measure::Maximum, {{0, 20}, {1, 35}, {2, 50}}, true},
      {__LINE__, Detection::Increase, Measure::Maximum, {{0, 20}, {2, 35}, {4, 49}}, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    ZoneState z = {};
    z.config = {0, "Test", 0, 9, 0, 9, 30, row.measure, 2, row.detection, 100};
    z.condition_since = -1;
    z.measured = true;
    for (const auto &[seconds, value] : row.samples) {
      z.average = z.minimum = z.maximum = value;
      update_alarm(&z, seconds);
    }
    EXPECT_EQ(z.triggered, row.triggered);
  }
}

TEST(Simulation, UnchangedZonesKeepTheirAlarmState) {
  // A zone over the whole frame that holds its alarm condition from the
  // start and triggers after 5 seconds.
  ZoneConfig zone = {4, "Room", 0, 383, 0, 287, -50, Measure::Minimum, 5, Detection::Above, 95};
  const struct Row {
    int line;
    const char *name;  // the zone's name when it is set again at 3 s
    bool triggered_at_6;
  } rows[] = {
      {__LINE__, "Room", true},     // unchanged: the condition still holds since 0 s
      {__LINE__, "Room 2", false},  // changed: it holds only since 3 s
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    auto c = camera(1, true);
    camera_set_zones(c.get(), &zone, 1);
    camera_tick(c.get(), 0);
    camera_tick(c.get(), 3);
    ZoneConfig again = zone;
    snprintf(again.name, sizeof again.name, "%s", row.name);
    camera_set_zones(c.get(), &again, 1);
    camera_tick(c.get(), 6);
    ASSERT_EQ(c->zone_count, 1);
    EXPECT_EQ(c->zones[0].triggered, row.triggered_at_6);
    EXPECT_EQ(c->zones[0].config, again);
  }
}

// The store's parameters of zone 1 as tresselctl init seeds them.
constexpr const char kZone[] = "root.ImageSource.I0.Sensor.TemperatureZone.T";
constexpr const char kScale[] = "root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale";

std::vector<std::pair<std::string, std::string>> seeded_zone1() {
  return {{"Name", "Zone1"},        {"Left", "192"},
          {"Right", "383"},         {"Top", "0"},
          {"Bottom", "143"},        {"AlarmTemperature", "5"},
          {"TemperatureType", "minimum"}, {"DelayTime", "10"},
          {"DetectionType", "below"}};
}

TEST(ZoneStore, CollectsCompleteWellFormedZones) {
  // Zone 1 as seeded, with one parameter changed (an empty value: removed)
  // and possibly a scale; what becomes of it.
  const struct Row {
    int line;
    const char *field;
    const char *value;
    const char *scale;  // null: none in the store
    bool kept;
    double alarm_celsius;
    int32_t emissivity;
  } rows[] = {
      {__LINE__, "Name", "Zone1", nullptr, true, 5, 95},
      {__LINE__, "Name", "", nullptr, false, 0, 0},
      {__LINE__, "Left", "", nullptr, false, 0, 0},
      {__LINE__, "Bottom", "", nullptr, false, 0, 0},
      {__LINE__, "AlarmTemperature", "", nullptr, false, 0, 0},
      {__LINE__, "TemperatureType", "", nullptr, false, 0, 0},
      {__LINE__, "DelayTime", "", nullptr, false, 0, 0},
      {__LINE__, "DetectionType", "", nullptr, false, 0, 0},
      // Malformed values.
      {__LINE__, "Left", "12 ", nullptr, false, 0, 0},
      {__LINE__, "Left", "0x10", nullptr, false, 0, 0},
      {__LINE__, "Right", "2147483648", nullptr, false, 0, 0},
      {__LINE__, "Top", "-", nullptr, false, 0, 0},
      {__LINE__, "DelayTime", "-1", nullptr, false, 0, 0},
      {__LINE__, "AlarmTemperature", "1e3", nullptr, false, 0, 0},
      {__LINE__, "AlarmTemperature", "nan", nullptr, false, 0, 0},
      {__LINE__, "AlarmTemperature", "5.", nullptr, false, 0, 0},
      {__LINE__, "TemperatureType", "max", nullptr, false, 0, 0},
      {__LINE__, "DetectionType", "above ", nullptr, false, 0, 0},
      {__LINE__, "Emissivity", "0", nullptr, false, 0, 0},
      {__LINE__, "Emissivity", "101", nullptr, false, 0, 0},
      {__LINE__, "Emissivity", "95%", nullptr, false, 0, 0},
      // Accepted forms.
      {__LINE__, "Left", "-2147483648", nullptr, true, 5, 95},
      {__LINE__, "AlarmTemperature", "-12.5", nullptr, true, -12.5, 95},
      {__LINE__, "TemperatureType", "Minimum", nullptr, true, 5, 95},
      {__LINE__, "Emissivity", "60", nullptr, true, 5, 60},
      {__LINE__, "Emissivity", "100", nullptr, true, 5, 100},
      // Alarm temperatures in the stored scale.
      {__LINE__, "AlarmTemperature", "50", "Celsius", true, 50, 95},
      {__LINE__, "AlarmTemperature", "50", "celsius", true, 50, 95},
      {__LINE__, "AlarmTemperature", "50", "Fahrenheit", true, 10, 95},
      {__LINE__, "AlarmTemperature", "-40", "fahrenheit", true, -40, 95},
      {__LINE__, "AlarmTemperature", "50", "Kelvin", true, 50, 95},
      // A rise converts without the offset.
      {__LINE__, "DetectionType", "increase", "Fahrenheit", true, 5 * 5.0 / 9, 95},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    ZoneCollector collector;
    zone_collector_init(&collector);
    if (row.scale != nullptr) zone_collector_add(&collector, kScale, row.scale);
    for (auto [field, value] : seeded_zone1()) {
      if (field == row.field) {
        if (row.value[0] == '\0') continue;
        value = row.value;
      }
      zone_collector_add(&collector, (kZone + ("1." + field)).c_str(), value.c_str());
    }
    if (std::string(row.field) == "Emissivity") {
      zone_collector_add(&collector, (kZone + std::string("1.Emissivity")).c_str(), row.value);
    }
    ZoneConfig zones[kMaxZones];
    const int count = zone_collector_finish(collector, zones);
    ASSERT_EQ(count, row.kept ? 1 : 0);
    if (!row.kept) continue;
    EXPECT_EQ(zones[0].index, 1);
    EXPECT_NEAR(zones[0].alarm_temperature, row.alarm_celsius, 1e-9);
    EXPECT_EQ(zones[0].emissivity_percent, row.emissivity);
  }
}

TEST(ZoneStore, OnlyGroupsT0ToT5AreZones) {
  // The same complete zone under several group names.
  const struct Row {
    int line;
    const char *group;
    int index;  // -1: not a zone
  } rows[] = {
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.T0", 0},
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.T5", 5},
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.T6", -1},
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.T01", -1},
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.T1x", -1},
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.t1", -1},
      {__LINE__, "root.ImageSource.I0.Sensor.TemperatureZone.T1.Extra", -1},
      {__LINE__, "root.ImageSource.I1.Sensor.TemperatureZone.T1", -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    ZoneCollector collector;
    zone_collector_init(&collector);
    for (const auto &[field, value] : seeded_zone1()) {
      zone_collector_add(&collector, (row.group + ("." + field)).c_str(), value.c_str());
    }
    ZoneConfig zones[kMaxZones];
    const int count = zone_collector_finish(collector, zones);
    ASSERT_EQ(count, row.index < 0 ? 0 : 1);
    if (count == 1) {
      EXPECT_EQ(zones[0].index, row.index);
      EXPECT_EQ(zones[0], (ZoneConfig{row.index, "Zone1", 192, 383, 0, 143, 5, Measure::Minimum,
                                      10, Detection::Below, 95}));
    }
  }
}

// Sets TRESSEL_DB for this process while it lives.
class StoreEnvironment {
 public:
  explicit StoreEnvironment(const std::string &path) { setenv("TRESSEL_DB", path.c_str(), 1); }
  ~StoreEnvironment() { unsetenv("TRESSEL_DB"); }
};

TEST(ZoneStore, ReadsTheSeededStoreAndLeavesZonesAloneOnFailure) {
  TempStore store;
  StoreEnvironment env(store.path());
  ZoneConfig zones[kMaxZones] = {};
  int count = -1;
  bool fahrenheit = true;
  // No store yet: an error, nothing changed.
  EXPECT_EQ(store_zones(zones, &count, &fahrenheit, 0), TRESSEL_UNAVAILABLE);
  EXPECT_EQ(count, -1);
  EXPECT_TRUE(fahrenheit);

  ASSERT_TRUE(store.init());
  ASSERT_EQ(store_zones(zones, &count, &fahrenheit, 0), TRESSEL_OK);
  ASSERT_EQ(count, 3);
  EXPECT_FALSE(fahrenheit);  // the seeded scale is Celsius
  EXPECT_EQ(zones[0], (ZoneConfig{0, "Zone0", 0, 191, 0, 143, 60, Measure::Maximum, 5,
                                  Detection::Above, 95}));
  EXPECT_EQ(zones[1], (ZoneConfig{1, "Zone1", 192, 383, 0, 143, 5, Measure::Minimum, 10,
                                  Detection::Below, 95}));
  EXPECT_EQ(zones[2], (ZoneConfig{2, "Zone2", 96, 287, 144, 287, 40, Measure::Average, 0,
                                  Detection::Above, 95}));
}

// A bus it cannot reach ends the daemon at once with status 1 and one line
// on standard error, releasing what it held (the sanitized build's leak
// check runs on this exit too).
TEST(DaemonStart, UnreachableBusEndsItWithStatus1) {
  for (const char *address : {"unix:path=/nonexistent/bus", "nonsense"}) {
    SCOPED_TRACE(address);
    const CgiResult r = run_command(
        {TOOLS_BIN_DIR "/imagecontrold", "--address", address, "--builtin-zones"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("imagecontrold: cannot connect to the bus: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The daemon on a private bus of its own, and the two programs against it.
class Daemon : public ::testing::Test {
 protected:
  void start(std::vector<std::string> options, const Environment &env = {}) {
    options.insert(options.begin(), {TOOLS_BIN_DIR "/imagecontrold", "--address", bus_.address()});
    daemon_ = std::make_unique<BackgroundProcess>(options, false, env);
    ASSERT_EQ(daemon_->first_line(),
              "imagecontrold: serving com.korrin.ImageControl at /com/korrin/ImageControl");
  }
  CgiResult run(const std::string &program, const std::string &query = "") {
    const CgiResult r = run_get(program, query, bus_.environment());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(schema_problems(r.out, Family::Temperature), "");
    return r;
  }

  PrivateBus bus_;
  std::unique_ptr<BackgroundProcess> daemon_;
};

TEST_F(Daemon, ProgramsReadTheFixedScene) {
  start({"--fixed", "--seed", "3", "--builtin-zones"});
  auto c = camera(3, true);
  const CgiResult zones = run("temp_getzonestatus");
  for (int i = 0; i < c->zone_count; ++i) {
    char element[160];
    snprintf(element, sizeof element,
             "<AlarmZone><ZoneId>%d</ZoneId><AverageTemperature>%.1f</AverageTemperature>", i,
             c->zones[i].average);
    EXPECT_NE(zones.out.find(element), std::string::npos) << element;
  }

  const auto begin = std::chrono::steady_clock::now();
  const CgiResult spot = run("temp_getspottemperature", "coordinates=120,80&emissivity=1");
  // The reading is there for the first poll, 100 ms after the request. Under
  // emulation the service's frames come slower too: there an answer well
  // before the 10 s of polls is what counts.
#ifdef THERMAL_TESTS_EMULATED
  constexpr auto kAnswerWithin = std::chrono::milliseconds(5000);
#else
  constexpr auto kAnswerWithin = std::chrono::milliseconds(1000);
#endif
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kAnswerWithin);
  char expected[64];
  snprintf(expected, sizeof expected, "<SpotTemperature>%.1f</SpotTemperature>",
           c->scene.frame[80][120]);
  EXPECT_NE(spot.out.find(expected), std::string::npos) << spot.out;
}

// The service measures one spot at a time; concurrent spot requests for
// different points take turns through the spot lock instead of overwriting
// each other's point: every one is answered with its own point's reading.
TEST_F(Daemon, ConcurrentSpotRequestsTakeTurns) {
  start({"--fixed", "--seed", "3", "--builtin-zones"});
  auto c = camera(3, true);
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<RunningCgi>> requests;
  std::vector<std::string> expected;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kClients; ++i) {
    const int x = 20 + 45 * i, y = 15 + 35 * i;
    requests.push_back(std::make_unique<RunningCgi>(
        "temp_getspottemperature",
        "coordinates=" + std::to_string(x) + "," + std::to_string(y) + "&emissivity=1",
        bus_.environment()));
    char reading[64];
    snprintf(reading, sizeof reading, "<SpotTemperature>%.1f</SpotTemperature>",
             c->scene.frame[y][x]);
    expected.push_back(reading);
  }
  std::vector<double> done;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    const CgiResult r = requests[i]->wait();
    done.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(expected[i]), std::string::npos) << r.out;
  }
  // Each takes about 110 ms once its turn comes; without turns, most would
  // fail after their 10 s of polls.
  EXPECT_LT(*std::max_element(done.begin(), done.end()), 8.0);
}

// A request that is killed or hung up (SIGTERM, as lighttpd sends it) while
// it holds the spot lock releases it with its process, so the next request
// is answered at once; also under a flood of such requests, one every 100 ms.
TEST_F(Daemon, KilledSpotRequestsDoNotHoldOthersUp) {
  start({"--fixed", "--seed", "3", "--builtin-zones"});
  auto c = camera(3, true);
  char expected[64];
  snprintf(expected, sizeof expected, "<SpotTemperature>%.1f</SpotTemperature>",
           c->scene.frame[80][120]);
  const std::string honest = "coordinates=120,80&emissivity=1";
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    // A point off the sensor gets no reading: the request polls, holding the
    // lock, until it is killed.
    RunningCgi stuck("temp_getspottemperature", "coordinates=1000,1000", bus_.environment());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stuck.signal(signal);
    EXPECT_EQ(stuck.wait().status, 128 + signal);
    const auto begin = std::chrono::steady_clock::now();
    const CgiResult r = run("temp_getspottemperature", honest);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  }

  // The flood: every 100 ms a request for another point, hung up 50 ms later,
  // while an honest client asks four times in a row.
  std::vector<std::unique_ptr<RunningCgi>> flood;
  std::vector<std::chrono::steady_clock::time_point> started;
  int answered = 0;
  auto next_flood = std::chrono::steady_clock::now();
  auto asking = std::make_unique<RunningCgi>("temp_getspottemperature", honest, bus_.environment());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (answered < 4 && std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_flood) {
      flood.push_back(std::make_unique<RunningCgi>(
          "temp_getspottemperature", "coordinates=300,200", bus_.environment()));
      started.push_back(now);
      next_flood += std::chrono::milliseconds(100);
    }
    for (size_t i = 0; i < flood.size(); ++i) {
      if (flood[i] && now - started[i] >= std::chrono::milliseconds(50)) {
        flood[i]->signal(SIGTERM);
        flood[i].reset();
      }
    }
    CgiResult r;
    if (asking->try_wait(&r)) {
      SCOPED_TRACE(answered);
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
      ++answered;
      asking = std::make_unique<RunningCgi>("temp_getspottemperature", honest, bus_.environment());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(answered, 4);
}

TEST_F(Daemon, LiveSceneChanges) {
  start({"--seed", "9", "--builtin-zones"});
  const CgiResult first = run("temp_getzonestatus");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const CgiResult second = run("temp_getzonestatus");
  EXPECT_NE(first.out, second.out);
}

// The daemon reading its zones from a store of the test's own.
class StoreDaemon : public Daemon {
 protected:
  static constexpr uint64_t kSeed = 3;

  // The zone status, checked as every response is.
  std::string zone_status() { return run("temp_getzonestatus").out; }

  // The identifiers in a zone status, in order.
  static std::vector<int> zone_ids(const std::string &status) {
    static const std::regex id("<ZoneId>(\\d+)</ZoneId>");
    std::vector<int> ids;
    for (std::sregex_iterator i(status.begin(), status.end(), id), end; i != end; ++i) {
      ids.push_back(std::stoi((*i)[1]));
    }
    return ids;
  }

  // The element of a zone over the fixed scene, as the daemon should report
  // it once the zone's alarm delay has passed, readings in the given scale.
  static std::string element(const ZoneConfig &config, bool fahrenheit = false) {
    auto c = camera(kSeed, true);
    camera_set_zones(c.get(), &config, 1);
    camera_set_fahrenheit(c.get(), fahrenheit);
    // Long past any alarm delay.
    camera_tick(c.get(), 0);
    camera_tick(c.get(), 1000);
    const ZoneState &z = c->zones[0];
    const auto in_scale = [&](double celsius) {
      return fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
    };
    char text[400];
    snprintf(text, sizeof text,
             "<AlarmZone><ZoneId>%d</ZoneId><AverageTemperature>%.1f</AverageTemperature>"
             "<MinimumTemperature>%.1f</MinimumTemperature><MaximumTemperature>%.1f"
             "</MaximumTemperature><Triggered>%s</Triggered></AlarmZone>",
             config.index, in_scale(z.average), in_scale(z.minimum), in_scale(z.maximum),
             z.triggered ? "Yes" : "No");
    return text;
  }

  // The zones as the store holds them now.
  std::vector<ZoneConfig> stored_zones() {
    StoreEnvironment env(store_.path());
    ZoneConfig zones[kMaxZones];
    int count = 0;
    bool fahrenheit = false;
    EXPECT_EQ(store_zones(zones, &count, &fahrenheit, 0), TRESSEL_OK);
    return {zones, zones + count};
  }

  void start_on_store() { start({"--fixed", "--seed", std::to_string(kSeed)}, store_.env()); }
  void set(const std::string &name, const std::string &value) {
    const CgiResult r = store_.ctl({"set", name, value});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TempStore store_;
};

TEST_F(StoreDaemon, ReportsTheStoreZonesAndFollowsRemoval) {
  ASSERT_TRUE(store_.init());
  // TRESSEL_DB alone selects the store.
  start_on_store();
  const std::string first = zone_status();
  EXPECT_EQ(zone_ids(first), (std::vector<int>{0, 1, 2}));
  const std::vector<ZoneConfig> zones = stored_zones();
  ASSERT_EQ(zones.size(), 3u);
  // Zone 2 alarms without a delay; the others' delays may still run.
  EXPECT_NE(first.find(element(zones[2])), std::string::npos) << first;

  const CgiResult removed = run_get("temp_removezone", "id=1", store_.env());
  ASSERT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err, "");
  ASSERT_EQ(removed.out, success(Family::Temperature, "<GeneralSuccess/>"));
  EXPECT_EQ(zone_ids(zone_status()), (std::vector<int>{0, 2}));

  // Every zone gone: the text holds only the end marker. (Each zone status
  // reads the store, so no wait is needed.)
  ASSERT_EQ(run_get("temp_removezone", "id=0", store_.env()).status, 0);
  ASSERT_EQ(run_get("temp_removezone", "id=2", store_.env()).status, 0);
  EXPECT_EQ(zone_status(), general_error(Family::Temperature, 10, "Error"));
}

TEST_F(StoreDaemon, ChangedRectangleAndAlarmChangeReadingsAndAlarm) {
  ASSERT_TRUE(store_.init());
  start_on_store();
  const std::string group = std::string(kZone) + "2.";
  // Zone 2 watches its average above 40: the room stays below.
  const std::string before = zone_status();
  EXPECT_NE(before.find("<ZoneId>2</ZoneId>"), std::string::npos);
  ZoneConfig zone = stored_zones()[2];
  ASSERT_NE(before.find(element(zone)), std::string::npos) << before;
  EXPECT_NE(element(zone).find("<Triggered>No</Triggered>"), std::string::npos);

  // One pixel, and an alarm above 50 degrees Fahrenheit (10 Celsius).
  set(group + "Left", "120");
  set(group + "Right", "120");
  set(group + "Top", "80");
  set(group + "Bottom", "80");
  set(group + "AlarmTemperature", "50");
  set(kScale, "Fahrenheit");
  const std::string after = zone_status();
  zone = stored_zones()[2];
  EXPECT_EQ(zone.alarm_temperature, 10.0);
  // The readings come in the stored scale as well.
  const std::string expected = element(zone, true);
  EXPECT_NE(expected.find("<Triggered>Yes</Triggered>"), std::string::npos) << expected;
  EXPECT_NE(after.find(expected), std::string::npos) << after;
  // A single pixel: average, minimum and maximum are the same.
  const std::regex same("<ZoneId>2</ZoneId><AverageTemperature>([^<]+)</AverageTemperature>"
                        "<MinimumTemperature>\\1</MinimumTemperature>"
                        "<MaximumTemperature>\\1</MaximumTemperature>");
  EXPECT_TRUE(std::regex_search(after, same)) << after;
}

TEST_F(StoreDaemon, FramesReadChangesWithoutAZoneStatus) {
  ASSERT_TRUE(store_.init());
  start_on_store();
  const std::string group = std::string(kZone) + "2.";
  set(group + "DelayTime", "1");
  EXPECT_NE(zone_status().find("<ZoneId>2</ZoneId>"), std::string::npos);
  // An alarm that holds at once and triggers after its delay of 1 s, counted
  // from the frame that read it, not from the next zone status.
  set(group + "AlarmTemperature", "-50");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string expected = element(stored_zones()[2]);
  EXPECT_NE(expected.find("<Triggered>Yes</Triggered>"), std::string::npos) << expected;
  const std::string status = zone_status();
  EXPECT_NE(status.find(expected), std::string::npos) << status;
}

TEST_F(StoreDaemon, KeepsTheLastZonesWhileTheStoreCannotBeRead) {
  // No store at first: no zones.
  start_on_store();
  EXPECT_EQ(zone_status(), general_error(Family::Temperature, 10, "Error"));

  ASSERT_TRUE(store_.init());
  EXPECT_EQ(zone_ids(zone_status()), (std::vector<int>{0, 1, 2}));

  // The store goes away: the zones stay.
  const std::string moved = store_.folder() + "/moved.db";
  ASSERT_EQ(std::rename(store_.path().c_str(), moved.c_str()), 0);
  EXPECT_EQ(zone_ids(zone_status()), (std::vector<int>{0, 1, 2}));

  // A zone group made incomplete is left out.
  ASSERT_EQ(std::rename(moved.c_str(), store_.path().c_str()), 0);
  set(std::string(kZone) + "0.DelayTime", "soon");
  EXPECT_EQ(zone_ids(zone_status()), (std::vector<int>{1, 2}));
}

TEST_F(StoreDaemon, ZoneDefinedOverHttpShowsInTheNextZoneStatus) {
  ASSERT_TRUE(store_.init());
  start_on_store();
  // One pixel, its maximum above -40 at once: triggered without delay.
  const CgiResult defined = run_get(
      "temp_setzone",
      "id=4&name=Spot&left=120&right=120&top=80&bottom=80&temperature=-40&temperaturetype=maximum"
      "&delaytime=0&detectiontype=above&emissivity=0.9",
      store_.env());
  ASSERT_EQ(defined.out, success(Family::Temperature, "<GeneralSuccess/>"));
  const std::string status = zone_status();
  EXPECT_EQ(zone_ids(status), (std::vector<int>{0, 1, 2, 4}));
  const std::vector<ZoneConfig> zones = stored_zones();
  ASSERT_EQ(zones.size(), 4u);
  EXPECT_EQ(zones[3], (ZoneConfig{4, "Spot", 120, 120, 80, 80, -40, Measure::Maximum, 0,
                                  Detection::Above, 90}));
  const std::string expected = element(zones[3]);
  EXPECT_NE(expected.find("<Triggered>Yes</Triggered>"), std::string::npos) << expected;
  EXPECT_NE(status.find(expected), std::string::npos) << status;

  // The same zone after the scale turned Fahrenheit: -40 is the same
  // temperature in both scales, and the readings come in Fahrenheit.
  for (const char *unit : {"Fahrenheit", "fahrenheit"}) {
    SCOPED_TRACE(unit);
    ASSERT_EQ(run_get("temp_settemperaturescale", std::string("unit=") + unit, store_.env()).status,
              0);
    const std::string in_f = zone_status();
    EXPECT_NE(in_f.find(element(stored_zones()[3], true)), std::string::npos) << in_f;
    // So do the other zones' (those whose alarm state has no delay to run).
    for (const ZoneConfig &zone : stored_zones()) {
      if (zone.alarm_delay != 0) continue;
      EXPECT_NE(in_f.find(element(zone, true)), std::string::npos) << zone.index << in_f;
    }
    const CgiResult spot = run("temp_getspottemperature", "coordinates=120,80&emissivity=1");
    char reading[64];
    snprintf(reading, sizeof reading, "<SpotTemperature>%.1f</SpotTemperature>",
             camera(kSeed, true)->scene.frame[80][120] * 9.0 / 5.0 + 32.0);
    EXPECT_NE(spot.out.find(reading), std::string::npos) << spot.out;
  }
}

TEST_F(StoreDaemon, BuiltInZonesOnRequest) {
  ASSERT_TRUE(store_.init());
  start({"--fixed", "--builtin-zones"}, store_.env());
  EXPECT_EQ(zone_ids(zone_status()), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
