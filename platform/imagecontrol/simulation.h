// The simulated camera behind imagecontrold: a thermal scene, the zones
// measured in it and the property texts the service answers with. No D-Bus
// here, so that it can be tested and reused on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagecontrol {

constexpr int kSensorWidth = 384;
constexpr int kSensorHeight = 288;
// Every reported temperature lies in this range, so that each takes at most
// six characters ("-99.9", "999.9") in the texts.
constexpr double kLowestReported = -99.9;
constexpr double kHighestReported = 999.9;
// The temperature of the surroundings whose radiation an object reflects.
constexpr double kReflectedCelsius = 20.0;

// The texts of both properties fit what the programs hold: 255 characters.
constexpr size_t kTextSize = 256;

struct SceneObject {
  double x0, y0, amplitude_x, amplitude_y, speed_x, speed_y, phase_x, phase_y;
  double radius;
  double celsius, swing, swing_speed, swing_phase;
};

// A moving scene of 384 x 288 apparent temperatures (degrees Celsius as a
// black body would show them).
struct Scene {
  bool fixed;  // no movement and no noise: the same frame at every tick
  uint64_t noise_state;
  int object_count;
  SceneObject objects[4];
  float background[kSensorHeight][kSensorWidth];
  float frame[kSensorHeight][kSensorWidth];
};

void scene_init(Scene *scene, uint64_t seed, bool fixed);
// Renders the frame of `seconds` after the start (ignored for a fixed scene).
void scene_render(Scene *scene, double seconds);

// The temperature of a surface of the given emissivity (per cent, 1 to 100)
// that shows `apparent` degrees, reflecting surroundings at 20 degrees.
double apply_emissivity(double apparent, int32_t emissivity_percent);

enum class Detection : uint8_t { Above, Below, Increase };
enum class Measure : uint8_t { Average, Minimum, Maximum };

// One measurement zone as the camera is configured with it.
struct ZoneConfig {
  int32_t index;  // 0 to 5: the store group T<index>, reported as the identifier
  char name[20];
  int32_t left, right, top, bottom;  // sensor pixels, inclusive
  double alarm_temperature;  // degrees Celsius, or for Increase the rise in degrees
  Measure measure;
  int32_t alarm_delay;  // seconds the condition must hold (Increase: the rise's span)
  Detection detection;
  int32_t emissivity_percent;

  friend bool operator==(const ZoneConfig &, const ZoneConfig &) = default;
};

constexpr int kMaxZones = 6;
// A zone's emissivity when its configuration names none.
constexpr int32_t kDefaultEmissivity = 95;

// The built-in demonstration zones, for running without a parameter store;
// returns their number. (zone_store.h reads the store's zones.)
int builtin_zones(ZoneConfig (&zones)[kMaxZones]);

struct ZoneState {
  ZoneConfig config;
  double average, minimum, maximum;
  bool measured;  // false when the rectangle lies outside the sensor
  double condition_since;  // when the alarm condition began to hold; < 0: it does not
  bool triggered;
  // The measured value once a second over the last two minutes, for Increase.
  double history[120];
  double history_time[120];
  int history_count;
};

// Decides whether the zone's alarm holds at `now` (seconds) from its latest
// measurement: Above and Below once the condition has held for the delay,
// Increase when the value rose by the alarm temperature within the delay.
void update_alarm(ZoneState *zone, double now);

struct Spot {
  bool requested;
  int32_t x, y, emissivity_percent;
  char request[kTextSize];  // as written to SpotTemperature
};

struct Camera {
  Scene scene;
  // The stored temperature scale is Fahrenheit: every reading in the texts
  // (zone records and the spot entry) is given in degrees Fahrenheit.
  bool fahrenheit;
  int zone_count;
  ZoneState zones[kMaxZones];
  Spot spot;
  char zone_temperatures[kTextSize];
};

// Starts with the built-in zones.
void camera_init(Camera *camera, uint64_t seed, bool fixed);
// Replaces the configured zones (at most kMaxZones; their indexes distinct).
// A zone whose configuration is unchanged keeps its measurements and alarm
// state; a new or changed one starts afresh and is measured at the next tick
// or camera_measure. True when the set changed.
bool camera_set_zones(Camera *camera, const ZoneConfig *zones, int count);
// Switches the scale of the readings in the texts; the text follows at the
// next tick or camera_measure. True when the scale changed.
bool camera_set_fahrenheit(Camera *camera, bool fahrenheit);
// Renders the scene at `seconds`, measures every zone, updates the alarms and
// rebuilds the ZoneTemperatures text.
void camera_tick(Camera *camera, double seconds);
// The same on the frame already rendered: after a change of zones.
void camera_measure(Camera *camera, double seconds);
// Takes a spot request "X:(x,y),E:emissivity" and rebuilds the text with
// its reading. 0, or -1 for a text not of that form or an emissivity outside
// 1 to 100 (the request is then not taken).
int camera_request_spot(Camera *camera, const char *request);

}  // namespace imagecontrol
