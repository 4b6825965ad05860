// The zones from the parameter store's zone groups.
#include "zone_store.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "frontend/store_params.h"
#include "tressel/store.h"

namespace imagecontrol {

namespace {

// One listing of kSensorGroup holds both the scale and every zone group.
constexpr std::string_view kScale = kTemperatureScaleParam;
constexpr std::string_view kZonePrefix = kTemperatureZonePrefix;

static_assert(kMaxZones == kZoneCount && kDefaultEmissivity == kDefaultZoneEmissivity);
// Every field before Emissivity.
constexpr uint32_t kRequired = (1u << ZONE_EMISSIVITY) - 1;

// A whole decimal integer within 32 bits: an optional minus sign and digits,
// nothing else.
bool parse_int(const char *text, int32_t *out) {
  const char *digits = text[0] == '-' ? text + 1 : text;
  if (digits[0] < '0' || digits[0] > '9') return false;
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// A decimal number: an optional minus sign, digits, and a fraction after a
// point. No exponent, hexadecimal, infinity or NaN.
bool parse_decimal(const char *text, double *out) {
  const char *p = text[0] == '-' ? text + 1 : text;
  const size_t whole = strspn(p, "0123456789");
  if (whole == 0) return false;
  p += whole;
  if (*p == '.') {
    const size_t fraction = strspn(p + 1, "0123456789");
    if (fraction == 0) return false;
    p += 1 + fraction;
  }
  if (*p != '\0') return false;
  *out = strtod(text, nullptr);
  return std::isfinite(*out);
}

template <typename T>
struct Word {
  const char *text;
  T value;
};

constexpr Word<Measure> kMeasures[] = {
    {"maximum", Measure::Maximum}, {"minimum", Measure::Minimum}, {"average", Measure::Average}};
constexpr Word<Detection> kDetections[] = {
    {"above", Detection::Above}, {"below", Detection::Below}, {"increase", Detection::Increase}};

// One of the words, in any case.
template <typename T, size_t N>
bool parse_word(const char *text, const Word<T> (&words)[N], T *out) {
  for (const Word<T> &w : words) {
    if (strcasecmp(text, w.text) == 0) {
      *out = w.value;
      return true;
    }
  }
  return false;
}

// Stores one field's value; false when it is malformed.
bool parse_field(ZoneField field, const char *value, ZoneConfig *z) {
  switch (field) {
    case ZONE_NAME: {
      // Longer names are cut: the name is only shown, never matched.
      snprintf(z->name, sizeof z->name, "%s", value);
      return true;
    }
    case ZONE_LEFT: return parse_int(value, &z->left);
    case ZONE_RIGHT: return parse_int(value, &z->right);
    case ZONE_TOP: return parse_int(value, &z->top);
    case ZONE_BOTTOM: return parse_int(value, &z->bottom);
    case ZONE_ALARM_TEMPERATURE: return parse_decimal(value, &z->alarm_temperature);
    case ZONE_TEMPERATURE_TYPE: return parse_word(value, kMeasures, &z->measure);
    case ZONE_DELAY_TIME: return parse_int(value, &z->alarm_delay) && z->alarm_delay >= 0;
    case ZONE_DETECTION_TYPE: return parse_word(value, kDetections, &z->detection);
    case ZONE_EMISSIVITY:
      return parse_int(value, &z->emissivity_percent) && z->emissivity_percent >= 1 &&
             z->emissivity_percent <= 100;
    case ZONE_FIELD_COUNT: break;
  }
  return false;
}

void visit(const char *name, const char *value, void *context) {
  zone_collector_add(static_cast<ZoneCollector *>(context), name, value);
}

}  // namespace

void zone_collector_init(ZoneCollector *c) {
  *c = {};
  for (int i = 0; i < kMaxZones; ++i) {
    c->zones[i].index = i;
    c->zones[i].emissivity_percent = kDefaultEmissivity;
  }
}

void zone_collector_add(ZoneCollector *c, const char *name, const char *value) {
  const std::string_view n = name;
  if (n == kScale) {
    // Both spellings that temp_settemperaturescale stores; anything else,
    // like a missing scale, is the camera's default, Celsius.
    c->fahrenheit = strcmp(value, "Fahrenheit") == 0 || strcmp(value, "fahrenheit") == 0;
    return;
  }
  // <prefix>.T<digit>.<field>: T0 to T5 only, not T6, T01 or T1x.
  if (!n.starts_with(kZonePrefix)) return;
  const std::string_view zone = n.substr(kZonePrefix.size());
  if (!zone.starts_with(".T") || zone.size() < 5) return;
  const char digit = zone[2];
  if (digit < '0' || digit >= '0' + kMaxZones || zone[3] != '.') return;
  const std::string_view field_name = zone.substr(4);
  const int index = digit - '0';
  for (int f = 0; f < ZONE_FIELD_COUNT; ++f) {
    if (field_name != kZoneFieldNames[f]) continue;
    const auto field = static_cast<ZoneField>(f);
    c->present[index] |= 1u << f;
    if (!parse_field(field, value, &c->zones[index])) c->malformed[index] |= 1u << f;
    return;
  }
}

int zone_collector_finish(const ZoneCollector &c, ZoneConfig (&zones)[kMaxZones]) {
  int count = 0;
  for (int i = 0; i < kMaxZones; ++i) {
    if ((c.present[i] & kRequired) != kRequired || c.malformed[i] != 0) continue;
    ZoneConfig z = c.zones[i];
    if (c.fahrenheit) {
      // A rise converts without the offset.
      z.alarm_temperature = z.detection == Detection::Increase
                                ? z.alarm_temperature * 5.0 / 9.0
                                : (z.alarm_temperature - 32.0) * 5.0 / 9.0;
    }
    zones[count++] = z;
  }
  return count;
}

int32_t store_zones(ZoneConfig (&zones)[kMaxZones], int *count, bool *fahrenheit,
                    int32_t timeout_seconds) {
  ZoneCollector collector;
  zone_collector_init(&collector);
  const int32_t result = tressel_list(kSensorGroup, visit, &collector, timeout_seconds);
  if (result != TRESSEL_OK) return result;
  *count = zone_collector_finish(collector, zones);
  *fahrenheit = collector.fahrenheit;
  return TRESSEL_OK;
}

}  // namespace imagecontrol
