// Zone status's reading of the image-control service's ZoneTemperatures text.
#include "zone_text.h"

#include <cstring>
#include <string_view>

#include "frontend/bounded_text.h"
#include "frontend/image_control.h"
#include "frontend/xml_text.h"

namespace {

constexpr const char kBodyStart[] = "<Success><GetZoneStatusSuccess>";
constexpr const char kBodyEnd[] = "</GetZoneStatusSuccess></Success>";
// An element's text before each of its four fields (zone id, average,
// minimum, maximum), and its end, which tells whether the alarm holds.
constexpr const char *kBeforeField[] = {
    "<AlarmZone><ZoneId>", "</ZoneId><AverageTemperature>",
    "</AverageTemperature><MinimumTemperature>", "</MinimumTemperature><MaximumTemperature>"};
constexpr const char kTriggeredEnd[] =
    "</MaximumTemperature><Triggered>Yes</Triggered></AlarmZone>";
constexpr const char kUntriggeredEnd[] =
    "</MaximumTemperature><Triggered>No</Triggered></AlarmZone>";
// The fixed text of an element, the longer end counted.
constexpr size_t kElementFixed =
    std::string_view(kBeforeField[0]).size() + std::string_view(kBeforeField[1]).size() +
    std::string_view(kBeforeField[2]).size() + std::string_view(kBeforeField[3]).size() +
    (sizeof kTriggeredEnd - 1);
static_assert(kElementFixed == 189 && sizeof kUntriggeredEnd == sizeof kTriggeredEnd - 1);

constexpr size_t kValueMax = kImageControlValueSize - 1;
// The fields of a value escaped: all its characters, each as "&amp;" at
// worst, and the NUL.
constexpr size_t kFieldsSize = xml_escaped_size(kValueMax);
// A record takes at least 8 characters of the value (four fields of one
// character, each ended by its separator) and one more is the end marker, so
// a value holds at most 31 records. Their elements take at most 189 fixed
// characters each plus the value's characters escaped, so every value the
// client can read yields a whole body: none is ever cut or refused for its
// size.
constexpr size_t kMaxZones = (kValueMax - 1) / 8;
constexpr size_t kBodySize =
    (sizeof kBodyStart - 1) + kMaxZones * kElementFixed + kFieldsSize + (sizeof kBodyEnd - 1);
static_assert(kMaxZones == 31 && kBodySize == 7199);

// The status letters of a triggered zone.
bool is_status(const char *token) {
  return token[0] != '\0' && token[1] == '\0' && strchr("ABI", token[0]) != nullptr;
}

// One zone's element, its four fields escaped.
void append_element(TextBuilder *body, bool triggered, const char *const (&fields)[4]) {
  for (size_t i = 0; i < 4; ++i) {
    body->append("%s", kBeforeField[i]);
    body->append_escaped(fields[i]);
  }
  body->append("%s", triggered ? kTriggeredEnd : kUntriggeredEnd);
}

// Reads the zone list into `body`. 1 for a whole list of at least one zone,
// 0 for an empty list, -1 for a value it cannot read: one that ends before
// its end marker "E", a record that lacks a field (reporting the zones read
// so far would pass on a list the service never gave), or bytes a document
// cannot carry. Markup in the fields is escaped.
int32_t format_zones(char *value, char (&body)[kBodySize]) {
  if (!xml_can_carry(value)) return -1;
  TextBuilder text(body);
  text.append("%s", kBodyStart);

  char *cursor = nullptr;
  const char *id = strtok_r(value, ":", &cursor);
  int32_t zones = 0;
  while (id != nullptr && strcmp(id, "E") != 0) {
    const char *average = strtok_r(nullptr, ",", &cursor);
    const char *minimum = strtok_r(nullptr, ",", &cursor);
    const char *maximum = strtok_r(nullptr, ",;", &cursor);
    const char *status = strtok_r(nullptr, ";:", &cursor);
    // Without a status token the record is the last, and the end marker that
    // must follow it is missing too.
    if (average == nullptr || minimum == nullptr || maximum == nullptr || status == nullptr) {
      return -1;
    }
    const bool triggered = is_status(status);
    append_element(&text, triggered, {id, average, minimum, maximum});
    ++zones;
    id = triggered ? strtok_r(nullptr, ":", &cursor) : status;
  }
  if (id == nullptr) return -1;
  if (zones == 0) return 0;
  text.append("%s", kBodyEnd);
  return text.fits() ? 1 : -1;
}

}  // namespace

int32_t answer_zone_status(char *value, SchemaVersion version) {
  char body[kBodySize];
  switch (format_zones(value, body)) {
    case 1:
      send_success(body, version);
      return 0;
    case 0:
      // An empty list is answered, and the run counts as a success.
      send_error("Error", version);
      return 0;
    default:
      send_error("Error", version);
      return -1;
  }
}
