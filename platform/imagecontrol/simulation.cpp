// The simulated thermal scene, its zone measurements and the property texts.
#include "simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace imagecontrol {

namespace {

// Offset between Celsius and kelvin, used by apply_emissivity to take fourth powers of absolute
// temperatures.
constexpr double kKelvin = 273.15;
constexpr double kNoiseCelsius = 0.15;  // peak-to-peak sensor noise

// Advances the state in place and returns a scrambled copy of it. A state of 0 would stay 0 for
// ever, which is why scene_init never seeds it with 0.
uint64_t next_random(uint64_t *state) {
  // xorshift64*: small, fast, and the same sequence for the same seed.
  uint64_t x = *state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return x * 0x2545F4914F6CDD1DULL;
}

// Uniform in [low, high).
double uniform(uint64_t *state, double low, double high) {
  // Keeps the top 53 bits and scales them by 2^-53, giving [0, 1) before stretching. With the
  // noise bounds of -0.075 and 0.075, every result lies in that band.
  return low + (high - low) * static_cast<double>(next_random(state) >> 11) * 0x1.0p-53;
}

// A person, a hot machine part, a warm radiator and a cold drink: warm, hot
// and cold objects whose paths and temperatures the seed varies.
void place_objects(Scene *s, uint64_t *random) {
  struct Kind {
    double radius, celsius, swing;
  };
  // Radius in pixels, mean temperature in Celsius, and how far the temperature swings around that
  // mean.
  constexpr Kind kinds[] = {{24, 34.0, 1.5}, {14, 78.0, 15.0}, {18, 45.0, 4.0}, {9, 6.0, 2.0}};
  s->object_count = 0;
  for (const Kind &k : kinds) {
    SceneObject &o = s->objects[s->object_count++];
    o.radius = k.radius;
    // Start centres keep a margin of 60 and 50 pixels from the edges, but the later drift
    // amplitude can still carry an object past an edge; scene_render clips it there.
    o.x0 = uniform(random, 60, kSensorWidth - 60);
    o.y0 = uniform(random, 50, kSensorHeight - 50);
    o.amplitude_x = uniform(random, 20, 120);
    o.amplitude_y = uniform(random, 10, 80);
    o.speed_x = uniform(random, 0.03, 0.15);  // radians per second: slow drifts
    o.speed_y = uniform(random, 0.03, 0.15);
    o.phase_x = uniform(random, 0, 2 * M_PI);
    o.phase_y = uniform(random, 0, 2 * M_PI);
    o.celsius = k.celsius;
    o.swing = k.swing;
    o.swing_speed = uniform(random, 0.05, 0.2);
    o.swing_phase = uniform(random, 0, 2 * M_PI);
  }
}

// A NaN reading becomes the lowest value, and anything else is clamped into the reportable range.
double clamp_reported(double celsius, double lowest = kLowestReported,
                      double highest = kHighestReported) {
  if (std::isnan(celsius)) return lowest;
  const double c = std::clamp(celsius, lowest, highest);
  // A value such as -0.04 would print as "-0.0" with %.1f, so everything within 0.05 of zero
  // becomes 0.0.
  return std::fabs(c) < 0.05 ? 0.0 : c;  // no "-0.0"
}

// A reading as the texts give it: clamped in Celsius, then converted when the
// scale is Fahrenheit (-147.8 to 1831.8, still six characters at most).
double reported(const Camera &camera, double celsius) {
  const double c = clamp_reported(celsius);
  // Clamps a second time after conversion, because a Celsius limit need not convert to exactly the
  // Fahrenheit bounds. For example, 20.0 C is reported as 68.0.
  return camera.fahrenheit ? clamp_reported(c * 9.0 / 5.0 + 32.0, -147.8, 1831.8) : c;
}

char status_letter(Detection d) {
  switch (d) {
    case Detection::Above: return 'A';
    case Detection::Below: return 'B';
    case Detection::Increase: return 'I';
  }
  // Reached only for a Detection value outside its named cases.
  return 'A';
}

void measure_zone(const Scene &scene, ZoneState *z) {
  const ZoneConfig &c = z->config;
  // Sorts reversed corners and clips them to the sensor. A zone lying wholly outside the sensor
  // ends with left > right or top > bottom, so it is left unmeasured and its old values stand.
  const int left = std::max(0, std::min(c.left, c.right));
  const int right = std::min(kSensorWidth - 1, std::max(c.left, c.right));
  const int top = std::max(0, std::min(c.top, c.bottom));
  const int bottom = std::min(kSensorHeight - 1, std::max(c.top, c.bottom));
  z->measured = left <= right && top <= bottom;
  if (!z->measured) return;
  double sum = 0, low = INFINITY, high = -INFINITY;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const double t = scene.frame[y][x];
      sum += t;
      low = std::min(low, t);
      high = std::max(high, t);
    }
  }
  // Bounds are inclusive: left 10 to right 150 is 141 columns.
  const double count = static_cast<double>(right - left + 1) * (bottom - top + 1);
  // The correction rises monotonically, so it keeps the minimum the minimum.
  z->average = clamp_reported(apply_emissivity(sum / count, c.emissivity_percent));
  z->minimum = clamp_reported(apply_emissivity(low, c.emissivity_percent));
  z->maximum = clamp_reported(apply_emissivity(high, c.emissivity_percent));
}

// An unknown measure falls back to the average.
double measured_value(const ZoneState &z) {
  switch (z.config.measure) {
    case Measure::Minimum: return z.minimum;
    case Measure::Maximum: return z.maximum;
    case Measure::Average: break;
  }
  return z.average;
}

// Keeps one value a second and says whether it rose by the alarm temperature
// within the last alarm_delay seconds.
bool has_increased(ZoneState *z, double now, double value) {
  // Capacity comes from the array itself, so resizing history needs no change here.
  constexpr int kKept = static_cast<int>(sizeof z->history / sizeof z->history[0]);
  // Keeps at most one sample per second: the first call always stores, and later calls store only
  // once a second has passed since the last sample.
  if (z->history_count == 0 || now - z->history_time[z->history_count - 1] >= 1.0) {
    if (z->history_count == kKept) {
      // When full, drops the oldest sample so the newest always fits.
      std::memmove(z->history, z->history + 1, (kKept - 1) * sizeof z->history[0]);
      std::memmove(z->history_time, z->history_time + 1, (kKept - 1) * sizeof z->history_time[0]);
      --z->history_count;
    }
    z->history[z->history_count] = value;
    z->history_time[z->history_count] = now;
    ++z->history_count;
  }
  // A delay of 0 still looks back one second.
  const double span = std::max(1, z->config.alarm_delay);
  for (int i = 0; i < z->history_count; ++i) {
    // Compares the current value, even when it was not stored, against each kept sample inside the
    // span. Example: alarm 5, sample 30.0 four seconds ago, span 10, value 35.2 gives a rise of
    // 5.2, so the zone triggers.
    if (now - z->history_time[i] <= span && value - z->history[i] >= z->config.alarm_temperature) {
      return true;
    }
  }
  return false;
}

// Appends to the text; false, with the text as it was, when it does not fit.
template <typename... Args>
bool append(char (&text)[kTextSize], size_t *used, const char *format, Args... args) {
  const int n = snprintf(text + *used, sizeof text - *used, format, args...);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text - *used) {
    // snprintf may already have written part of the record, so the terminator is put back at the
    // old end.
    text[*used] = '\0';
    return false;
  }
  *used += static_cast<size_t>(n);
  return true;
}

// The longest zone record: "5:" three six-character temperatures with their
// separators, and "A:"; then the end marker and the spot entry for a point of
// the sensor.
constexpr size_t kLongestRecord = 2 + 3 * 6 + 3 + 2;
// sizeof counts the terminator, hence the minus 1.
constexpr size_t kLongestSpot = sizeof ":X:-99.9,(383,287)" - 1;
// Checked at compile time: the maximum number of zones, the end marker and a spot entry all fit
// together.
static_assert(kMaxZones * kLongestRecord + 1 + kLongestSpot < kTextSize);

void build_text(Camera *camera) {
  // Builds the text directly in the camera's buffer, which the bus property returns.
  char(&text)[kTextSize] = camera->zone_temperatures;
  size_t used = 0;
  text[0] = '\0';
  for (int i = 0; i < camera->zone_count; ++i) {
    const ZoneState &z = camera->zones[i];
    // Unmeasured zones are left out of the text entirely.
    if (!z.measured) continue;
    append(text, &used, "%d:%.1f,%.1f,%.1f;", z.config.index, reported(*camera, z.average),
           reported(*camera, z.minimum), reported(*camera, z.maximum));
    // A triggered zone's status letter follows its record.
    if (z.triggered) append(text, &used, "%c:", status_letter(z.config.detection));
  }
  // "E" is always written, so even an empty zone list yields "E".
  append(text, &used, "E");
  const Spot &s = camera->spot;
  // A stored request that points outside the sensor is still kept as its text, but adds no spot
  // entry.
  if (s.requested && s.x >= 0 && s.x < kSensorWidth && s.y >= 0 && s.y < kSensorHeight) {
    const double t = reported(*camera, apply_emissivity(camera->scene.frame[s.y][s.x],
                                                        s.emissivity_percent));
    append(text, &used, ":X:%.1f,(%d,%d)", t, s.x, s.y);
  }
}

}  // namespace

void scene_init(Scene *s, uint64_t seed, bool fixed) {
  s->fixed = fixed;
  // seed * 2 + 1 is always odd, so never 0; seed 0 gives state 1.
  s->noise_state = seed * 2 + 1;  // xorshift needs a state other than 0
  // Placement draws from a local copy, so noise_state is not advanced by it.
  uint64_t random = s->noise_state ^ 0x9E3779B97F4A7C15ULL;
  place_objects(s, &random);
  // A room: warmer towards the ceiling, with a faint pattern of walls and
  // furniture.
  for (int y = 0; y < kSensorHeight; ++y) {
    for (int x = 0; x < kSensorWidth; ++x) {
      // Background: 22 C at the top row, falling by up to 2.5 C towards the bottom, plus a pattern
      // of at most ±0.8 C.
      s->background[y][x] = static_cast<float>(22.0 - 2.5 * y / kSensorHeight +
                                                0.8 * std::sin(x / 41.0) * std::cos(y / 29.0));
    }
  }
  // Renders once so the frame holds a scene straight after init.
  scene_render(s, 0.0);
}

void scene_render(Scene *s, double seconds) {
  // In fixed mode time is frozen at 0 and no noise is added, so every render is identical.
  const double t = s->fixed ? 0.0 : seconds;
  for (int y = 0; y < kSensorHeight; ++y) {
    for (int x = 0; x < kSensorWidth; ++x) {
      double v = s->background[y][x];
      // Each pixel draws one noise value, so the noise sequence depends on how many renders have
      // run.
      if (!s->fixed) v += uniform(&s->noise_state, -kNoiseCelsius / 2, kNoiseCelsius / 2);
      s->frame[y][x] = static_cast<float>(v);
    }
  }
  for (int i = 0; i < s->object_count; ++i) {
    const SceneObject &o = s->objects[i];
    const double cx = o.x0 + o.amplitude_x * std::sin(o.speed_x * t + o.phase_x);
    const double cy = o.y0 + o.amplitude_y * std::sin(o.speed_y * t + o.phase_y);
    const double celsius = o.celsius + o.swing * std::sin(o.swing_speed * t + o.swing_phase);
    // Bounding box of the disc, clipped to the sensor; the +1 makes up for truncation toward zero.
    const int x0 = std::max(0, static_cast<int>(cx - o.radius));
    const int x1 = std::min(kSensorWidth - 1, static_cast<int>(cx + o.radius) + 1);
    const int y0 = std::max(0, static_cast<int>(cy - o.radius));
    const int y1 = std::min(kSensorHeight - 1, static_cast<int>(cy + o.radius) + 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // Distance from the centre as a fraction of the radius; pixels at 1 or beyond are
        // untouched.
        const double d = std::hypot(x - cx, y - cy) / o.radius;
        if (d >= 1.0) continue;
        // Full temperature in the core, a smooth edge over the outer half.
        const double e = d <= 0.5 ? 0.0 : (d - 0.5) / 0.5;
        // Smoothstep falloff. Example: d = 0.75 gives e = 0.5 and weight 0.5, halfway between the
        // pixel and the object temperature.
        const double weight = 1.0 - e * e * (3.0 - 2.0 * e);
        s->frame[y][x] = static_cast<float>(s->frame[y][x] + (celsius - s->frame[y][x]) * weight);
      }
    }
  }
}

double apply_emissivity(double apparent, int32_t emissivity_percent) {
  // The sensor sees the object's own radiation plus what it reflects:
  // T_app^4 = e * T_obj^4 + (1 - e) * T_refl^4, in kelvin.
  const double e = std::clamp(emissivity_percent, 1, 100) / 100.0;
  const double app4 = std::pow(apparent + kKelvin, 4);
  const double refl4 = std::pow(kReflectedCelsius + kKelvin, 4);
  // Floored at 0 so a reflection hotter than the apparent reading, at low emissivity, cannot yield
  // a negative fourth power.
  const double obj4 = std::max(0.0, (app4 - (1.0 - e) * refl4) / e);
  return std::pow(obj4, 0.25) - kKelvin;
}

int builtin_zones(ZoneConfig (&zones)[kMaxZones]) {
  // index, name, left, right, top, bottom, alarm, measure, delay, detection, emissivity
  static constexpr ZoneConfig kBuiltIn[] = {
      {0, "Doorway", 10, 150, 20, 160, 30, Measure::Maximum, 2, Detection::Above, 98},
      {1, "Machine", 200, 370, 30, 200, 70, Measure::Maximum, 0, Detection::Above, 95},
      {2, "Floor", 0, 383, 200, 287, 12, Measure::Minimum, 0, Detection::Below, 95},
      {3, "Whole image", 0, 383, 0, 287, 5, Measure::Maximum, 10, Detection::Increase, 95},
  };
  int count = 0;
  // The caller's array holds kMaxZones entries; this copies the built-in set and returns how many
  // it copied.
  for (const ZoneConfig &z : kBuiltIn) zones[count++] = z;
  return count;
}

void update_alarm(ZoneState *z, double now) {
  // An unmeasured zone loses both its alarm and its running timer.
  if (!z->measured) {
    z->triggered = false;
    z->condition_since = -1;
    return;
  }
  const double value = measured_value(*z);
  const double limit = z->config.alarm_temperature;
  // Increase detection relies on the one-second history, not on the hold timer.
  if (z->config.detection == Detection::Increase) {
    z->triggered = has_increased(z, now, value);
    return;
  }
  const bool holds = z->config.detection == Detection::Above ? value > limit : value < limit;
  if (!holds) {
    z->condition_since = -1;
  } else if (z->condition_since < 0) {
    z->condition_since = now;
  }
  // Example: alarm delay 2, holding since 10.0 s; not triggered at 11.9 s, triggered at 12.0 s.
  z->triggered = holds && now - z->condition_since >= z->config.alarm_delay;
}

void camera_init(Camera *camera, uint64_t seed, bool fixed) {
  // Zeroes all state, so the zone set that follows counts every zone as new.
  std::memset(camera, 0, sizeof *camera);
  scene_init(&camera->scene, seed, fixed);
  ZoneConfig configs[kMaxZones];
  camera_set_zones(camera, configs, builtin_zones(configs));
  camera_tick(camera, 0.0);
}

bool camera_set_zones(Camera *camera, const ZoneConfig *zones, int count) {
  // New zones start cleared, with no timer running.
  ZoneState next[kMaxZones] = {};
  count = std::clamp(count, 0, kMaxZones);
  // A change in the number of zones alone already counts as a change.
  bool changed = count != camera->zone_count;
  for (int i = 0; i < count; ++i) {
    next[i].config = zones[i];
    next[i].condition_since = -1;
    bool kept = false;
    for (int j = 0; j < camera->zone_count && !kept; ++j) {
      // A zone whose configuration is identical to an existing one keeps that zone's history and
      // alarm state; any other configuration starts fresh.
      kept = camera->zones[j].config == zones[i];
      if (kept) next[i] = camera->zones[j];
    }
    changed = changed || !kept;
  }
  // Entries past count are left as they were but ignored, since zone_count bounds every loop.
  std::copy(next, next + count, camera->zones);
  camera->zone_count = count;
  return changed;
}

bool camera_set_fahrenheit(Camera *camera, bool fahrenheit) {
  const bool changed = camera->fahrenheit != fahrenheit;
  camera->fahrenheit = fahrenheit;
  return changed;
}

void camera_tick(Camera *camera, double seconds) {
  scene_render(&camera->scene, seconds);
  // Measures only after rendering, so readings and text match the new frame.
  camera_measure(camera, seconds);
}

// Re-measures the frame already rendered without drawing a new one; get_property relies on this
// after a store change.
void camera_measure(Camera *camera, double seconds) {
  for (int i = 0; i < camera->zone_count; ++i) {
    measure_zone(camera->scene, &camera->zones[i]);
    update_alarm(&camera->zones[i], seconds);
  }
  build_text(camera);
}

int camera_request_spot(Camera *camera, const char *request) {
  int x, y, emissivity, end = -1;
  // %n records how many characters were consumed, and the end check refuses trailing text:
  // "X:(10,20),E:95" is accepted, "X:(10,20),E:95x" is not.
  if (sscanf(request, "X:(%d,%d),E:%d%n", &x, &y, &emissivity, &end) != 3 ||
      request[end] != '\0' || emissivity < 1 || emissivity > 100) {
    return -1;
  }
  Spot &s = camera->spot;
  const int n = snprintf(s.request, sizeof s.request, "%s", request);
  // A request too long for the buffer is refused, and the previous spot stays unchanged because
  // nothing has been overwritten yet.
  if (n < 0 || static_cast<size_t>(n) >= sizeof s.request) return -1;
  s.requested = true;
  s.x = x;
  s.y = y;
  s.emissivity_percent = emissivity;
  // Rebuilds the text at once, so the new spot appears before the next tick, using the current
  // frame.
  build_text(camera);
  return 0;
}

}  // namespace imagecontrol
