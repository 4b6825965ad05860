// imagecontrold's reading of the zones from the parameter store
// (store_zones), on a stub listing that serves the fuzzed parameters: every
// zone it reports must be one the store holds whole and well-formed, with
// the values the store gives, and a failed listing must change nothing.
//
// Input: lines "name=value" (the name up to the first "=", the value up to
// the line's end; each ends at its first NUL, as a store's texts do); of a repeated
// name the first counts, as a store holds each name once. A first line "!N"
// makes the listing fail with error word N (0 to 6) after visiting
// everything.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "harness.h"
#include "tressel/store.h"
#include "zone_store.h"

using imagecontrol::kMaxZones;
using imagecontrol::ZoneConfig;

namespace {

constexpr std::string_view kZonePrefix = "root.ImageSource.I0.Sensor.TemperatureZone.T";
constexpr const char *kRequired[] = {"Name",   "Left",  "Right",
                                     "Top",    "Bottom", "AlarmTemperature",
                                     "TemperatureType", "DelayTime", "DetectionType"};

std::map<std::string, std::string> parameters;  // the stub store, in name order
int32_t listing_result = TRESSEL_OK;
int listings = 0;

const std::string *stored(int index, const char *field) {
  const auto it = parameters.find(std::string(kZonePrefix) + std::to_string(index) + "." + field);
  return it == parameters.end() ? nullptr : &it->second;
}

// A decimal integer text as the store's zone fields hold them.
bool stored_int(int index, const char *field, int32_t expected) {
  const std::string *text = stored(index, field);
  return text != nullptr && strtoll(text->c_str(), nullptr, 10) == expected;
}

void expect_zone(const ZoneConfig &z, bool fahrenheit) {
  const int i = z.index;
  for (const char *field : kRequired) {
    FUZZ_CHECK(stored(i, field) != nullptr, "zone %d reported without %s", i, field);
  }
  const std::string &name = *stored(i, "Name");
  FUZZ_CHECK(strnlen(z.name, sizeof z.name) < sizeof z.name &&
                 name.starts_with(std::string_view(z.name)) &&
                 strlen(z.name) == std::min(name.size(), sizeof z.name - 1),
             "zone %d named \"%s\" from \"%s\"", i, fuzz::printable(z.name).c_str(),
             fuzz::printable(name).c_str());
  FUZZ_CHECK(stored_int(i, "Left", z.left) && stored_int(i, "Right", z.right) &&
                 stored_int(i, "Top", z.top) && stored_int(i, "Bottom", z.bottom),
             "zone %d rectangle %d %d %d %d", i, z.left, z.right, z.top, z.bottom);
  FUZZ_CHECK(stored_int(i, "DelayTime", z.alarm_delay) && z.alarm_delay >= 0, "zone %d delay %d",
             i, z.alarm_delay);
  const std::string *emissivity = stored(i, "Emissivity");
  FUZZ_CHECK(z.emissivity_percent >= 1 && z.emissivity_percent <= 100 &&
                 (emissivity ? stored_int(i, "Emissivity", z.emissivity_percent)
                             : z.emissivity_percent == imagecontrol::kDefaultEmissivity),
             "zone %d emissivity %d", i, z.emissivity_percent);
  FUZZ_CHECK(z.measure == imagecontrol::Measure::Average ||
                 z.measure == imagecontrol::Measure::Minimum ||
                 z.measure == imagecontrol::Measure::Maximum,
             "zone %d measure %d", i, static_cast<int>(z.measure));
  FUZZ_CHECK(z.detection == imagecontrol::Detection::Above ||
                 z.detection == imagecontrol::Detection::Below ||
                 z.detection == imagecontrol::Detection::Increase,
             "zone %d detection %d", i, static_cast<int>(z.detection));
  // The alarm temperature, converted from the stored scale.
  const double alarm = strtod(stored(i, "AlarmTemperature")->c_str(), nullptr);
  const bool rise = z.detection == imagecontrol::Detection::Increase;
  const double celsius = !fahrenheit ? alarm : rise ? alarm * 5.0 / 9.0 : (alarm - 32.0) * 5.0 / 9.0;
  FUZZ_CHECK(std::isfinite(z.alarm_temperature) &&
                 std::fabs(z.alarm_temperature - celsius) <= 1e-9 * std::fmax(1.0, std::fabs(celsius)),
             "zone %d alarm %g from \"%s\"", i, z.alarm_temperature,
             fuzz::printable(*stored(i, "AlarmTemperature")).c_str());
}

}  // namespace

// The stub of the store's listing: the parameters of the group `prefix` (and
// `prefix` itself), in name order, from one snapshot.
int32_t tressel_list(const char *prefix, TresselVisit visit, void *context, int32_t timeout) {
  ++listings;
  FUZZ_CHECK(prefix != nullptr && timeout >= 0 && timeout <= kTresselMaxTimeout,
             "listed with timeout %d", timeout);
  const std::string group = std::string(prefix) + ".";
  for (const auto &[name, value] : parameters) {
    if (name == prefix || name.starts_with(group)) visit(name.c_str(), value.c_str(), context);
  }
  return listing_result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  parameters.clear();
  listing_result = TRESSEL_OK;
  if (rest.starts_with("!") && rest.size() >= 2) {
    listing_result = (rest[1] - '0') % 7;
    if (listing_result < 0) listing_result = -listing_result;
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
  }
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    parameters.emplace(name.substr(0, name.find('\0')), value.substr(0, value.find('\0')));
  }

  // Marked so that a failed reading shows any change.
  ZoneConfig zones[kMaxZones];
  memset(zones, 0xA5, sizeof zones);
  ZoneConfig before[kMaxZones];
  memcpy(before, zones, sizeof zones);
  int count = -7;
  // Neither value: a reading that sets it sets it to one of them.
  bool read_fahrenheit;
  memset(&read_fahrenheit, 0xA5, sizeof read_fahrenheit);
  listings = 0;
  int32_t result = TRESSEL_OK;
  const std::string out = fuzz::captured(
      [&] { result = imagecontrol::store_zones(zones, &count, &read_fahrenheit, 10); });
  fuzz::expect_nothing(out);
  FUZZ_CHECK(listings == 1, "%d listings for one reading", listings);
  FUZZ_CHECK(result == listing_result, "reading gave %d, the listing %d", result, listing_result);
  if (result != TRESSEL_OK) {
    uint8_t scale_byte;
    memcpy(&scale_byte, &read_fahrenheit, 1);
    FUZZ_CHECK(count == -7 && memcmp(zones, before, sizeof zones) == 0 && scale_byte == 0xA5,
               "a failed reading changed the zones");
    return 0;
  }
  FUZZ_CHECK(count >= 0 && count <= kMaxZones, "%d zones", count);
  const auto scale = parameters.find("root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale");
  const bool fahrenheit = scale != parameters.end() &&
                          (scale->second == "Fahrenheit" || scale->second == "fahrenheit");
  FUZZ_CHECK(read_fahrenheit == fahrenheit, "scale \"%s\" read as %s",
             scale == parameters.end() ? "(none)" : fuzz::printable(scale->second).c_str(),
             read_fahrenheit ? "Fahrenheit" : "Celsius");
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(zones[i].index >= 0 && zones[i].index < kMaxZones &&
                   (i == 0 || zones[i].index > zones[i - 1].index),
               "zone %d has index %d", i, zones[i].index);
    expect_zone(zones[i], fahrenheit);
  }
  return 0;
}
