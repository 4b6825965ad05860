// The simulated image-control service: its scene and texts on their own, and
// both programs run against the daemon on a private bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "cgi_run.h"
#include "image_control_fixture.h"
#include "simulation.h"

using namespace cgi_test;
using namespace imagecontrol;

namespace {

// The form temp_getzonestatus reads, with our service's own number format,
// and the spot entry temp_getspottemperature reads after the end marker.
const std::regex kZoneTemperatures(
    R"(([0-5]:-?\d{1,3}\.\d,-?\d{1,3}\.\d,-?\d{1,3}\.\d;([ABI]:)?)*E(:X:-?\d{1,3}\.\d,\(\d+,\d+\))?)");

std::unique_ptr<Camera> camera(uint64_t seed, bool fixed) {
  auto c = std::make_unique<Camera>();
  camera_init(c.get(), seed, fixed);
  return c;
}

TEST(Simulation, TextsHaveTheFormTheProgramsReadAndFitTheirBuffer) {
  for (uint64_t seed : {1, 2, 3, 7, 12345}) {
    SCOPED_TRACE(seed);
    auto c = camera(seed, false);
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

// The daemon on a private bus of its own, and the two programs against it.
class Daemon : public ::testing::Test {
 protected:
  void start(std::vector<std::string> options) {
    options.insert(options.begin(), {TOOLS_BIN_DIR "/imagecontrold", "--address", bus_.address()});
    daemon_ = std::make_unique<BackgroundProcess>(options);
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
  start({"--fixed", "--seed", "3"});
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
  // The reading is there for the first poll, 100 ms after the request.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
  char expected[64];
  snprintf(expected, sizeof expected, "<SpotTemperature>%.1f</SpotTemperature>",
           c->scene.frame[80][120]);
  EXPECT_NE(spot.out.find(expected), std::string::npos) << spot.out;
}

TEST_F(Daemon, LiveSceneChanges) {
  start({"--seed", "9"});
  const CgiResult first = run("temp_getzonestatus");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const CgiResult second = run("temp_getzonestatus");
  EXPECT_NE(first.out, second.out);
}

}  // namespace
