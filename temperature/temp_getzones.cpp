// temp_getzones: reports every defined temperature zone with its stored fields.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/request_lock.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/temperature_request.h"
#include "frontend/tressel.h"
#include "frontend/xml_text.h"

namespace {

constexpr const char kGetFailure[] = "Could not get zones.";

// The longest stored text a zone element takes, before escaping. A field
// longer than that makes its group one that is not reported.
constexpr size_t kFieldSize = 64;
// A zone element: its tags (under 300 characters), the name escaped at worst
// ("&amp;" for every byte) and the other fields.
constexpr size_t kElementSize =
    384 + xml_escaped_size(kFieldSize - 1) + (ZONE_FIELD_COUNT - 1) * kFieldSize;
constexpr size_t kBodySize = kZoneCount * kElementSize + 64;

// A group's fields as this run read them.
struct ZoneTexts {
  char field[ZONE_FIELD_COUNT][kFieldSize];
};

// A whole decimal integer within 32 bits: an optional minus sign and digits,
// as the image-control service reads the zone's numbers.
bool is_int(const char *text, int32_t low, int32_t high) {
  const char *digits = text[0] == '-' ? text + 1 : text;
  if (digits[0] < '0' || digits[0] > '9' || digits[strspn(digits, "0123456789")] != '\0') {
    return false;
  }
  char *end = nullptr;
  const long long v = strtoll(text, &end, 10);
  return v >= low && v <= high;
}

// A decimal number: an optional minus sign, digits, and a fraction after a point.
bool is_decimal(const char *text) {
  const char *p = text[0] == '-' ? text + 1 : text;
  const size_t whole = strspn(p, "0123456789");
  if (whole == 0) return false;
  p += whole;
  if (*p == '.') {
    const size_t fraction = strspn(p + 1, "0123456789");
    if (fraction == 0) return false;
    p += 1 + fraction;
  }
  return *p == '\0';
}

// One of the words, in any case; the word as the list spells it, or null.
template <size_t N>
const char *find_word(const char *text, const char *const (&words)[N]) {
  for (const char *w : words) {
    if (strcasecmp(text, w) == 0) return w;
  }
  return nullptr;
}

// Whether the value is one the image-control service measures the zone with;
// the words are put in the form the answer states.
bool well_formed(ZoneField field, char (&text)[kFieldSize]) {
  switch (field) {
    case ZONE_NAME: return true;
    case ZONE_LEFT:
    case ZONE_RIGHT:
    case ZONE_TOP:
    case ZONE_BOTTOM: return is_int(text, INT32_MIN, INT32_MAX);
    case ZONE_ALARM_TEMPERATURE: return is_decimal(text);
    case ZONE_DELAY_TIME: return is_int(text, 0, INT32_MAX);
    case ZONE_EMISSIVITY: return is_int(text, 1, 100);
    case ZONE_TEMPERATURE_TYPE:
    case ZONE_DETECTION_TYPE: {
      const char *word = field == ZONE_TEMPERATURE_TYPE ? find_word(text, kTemperatureTypes)
                                                        : find_word(text, kDetectionTypes);
      return word != nullptr && format_text(text, sizeof text, "%s", word) == 0;
    }
    case ZONE_FIELD_COUNT: break;
  }
  return false;
}

enum class Group : uint8_t { Complete, Incomplete, Unreadable };

// Reads the group T<index>. A group missing a required field, or holding a
// malformed or over-long one, is Incomplete; a missing Emissivity is 95.
// *any_read is set when the store answered a read.
Group read_group(int32_t index, ParamStoreOptions *options, ZoneTexts *zone, bool *any_read) {
  for (int32_t f = 0; f < ZONE_FIELD_COUNT; ++f) {
    const auto field = static_cast<ZoneField>(f);
    char name[256];
    if (zone_parameter_name(name, sizeof name, index, kZoneFieldNames[f]) != 0) {
      return Group::Unreadable;
    }
    int32_t error;
    char *value = cli_getCustomParam(name, options, &error);
    if (error != 0) {
      // The store tells no missing parameter from one it cannot read: a
      // group it cannot read is one that is not complete.
      if (field != ZONE_EMISSIVITY) return Group::Incomplete;
      format_text(zone->field[f], kFieldSize, "%d", kDefaultZoneEmissivity);
      continue;
    }
    *any_read = true;
    const bool fits = format_text(zone->field[f], kFieldSize, "%s", value) == 0;
    free(value);
    if (!fits || !well_formed(field, zone->field[f])) return Group::Incomplete;
  }
  return Group::Complete;
}

// Appends the zone's element, its name escaped; -1 when the name cannot be
// carried. Whether the element fitted, the builder tells.
int32_t append_zone(TextBuilder *body, int32_t index, const ZoneTexts &zone) {
  const char(&f)[ZONE_FIELD_COUNT][kFieldSize] = zone.field;
  if (!xml_can_carry(f[ZONE_NAME])) return -1;
  body->append("<Zone><ZoneId>%d</ZoneId><Name>", index);
  body->append_escaped(f[ZONE_NAME]);
  body->append(
      "</Name><Left>%s</Left><Right>%s</Right><Top>%s</Top>"
      "<Bottom>%s</Bottom><AlarmTemperature>%s</AlarmTemperature>"
      "<TemperatureType>%s</TemperatureType><DelayTime>%s</DelayTime>"
      "<DetectionType>%s</DetectionType><Emissivity>%s</Emissivity></Zone>",
      f[ZONE_LEFT], f[ZONE_RIGHT], f[ZONE_TOP], f[ZONE_BOTTOM], f[ZONE_ALARM_TEMPERATURE],
      f[ZONE_TEMPERATURE_TYPE], f[ZONE_DELAY_TIME], f[ZONE_DETECTION_TYPE], f[ZONE_EMISSIVITY]);
  return 0;
}

// Whether the store answers at all: when no zone field could be read, the
// temperature scale, which every store holds, tells an empty store from one
// that cannot be read.
bool store_answers(ParamStoreOptions *options) {
  int32_t error;
  char *scale = cli_getCustomParam(kTemperatureScaleParam, options, &error);
  if (error != 0) return false;
  free(scale);
  return true;
}

// The zones are read under the zones lock, shared: never while temp_setzone
// or temp_removezone changes a group.
int32_t read_zones(char (&body)[kBodySize], ParamStoreOptions *options) {
  TextBuilder text(body);
  text.append("%s", "<Success><GetZonesSuccess>");
  bool any_read = false;
  for (int32_t index = 0; index < kZoneCount; ++index) {
    ZoneTexts zone;
    const Group group = read_group(index, options, &zone, &any_read);
    if (group == Group::Unreadable) return -1;
    if (group == Group::Complete && append_zone(&text, index, zone) != 0) return -1;
  }
  if (!any_read && !store_answers(options)) return -1;
  text.append("%s", "</GetZonesSuccess></Success>");
  return text.fits() ? 0 : -1;
}

int32_t handle_get_zones(const TemperatureRequest *request) {
  const SchemaVersion version = request->schema_version;
  ParamStoreOptions options;
  reset_store_options(&options);
  // Six zones of the longest fields: too large for a small stack.
  static char body[kBodySize];
  const int32_t lock =
      take_request_lock(kTemperatureZonesLock, RequestLockMode::Shared, kRequestLockWaitSeconds);
  const int32_t result = lock < 0 ? -1 : read_zones(body, &options);
  release_request_lock(lock);
  if (result != 0) {
    send_error(kGetFailure, version);
    return -1;
  }
  send_success(body, version);
  return 0;
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_NO_PARAMETERS;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_get_zones(&request) == 0 ? 0 : 1;
}
