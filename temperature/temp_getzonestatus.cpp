// temp_getzonestatus: the temperatures and alarm state of every zone, as the
// image-control service reports them.
#include <cstdio>
#include <cstring>

#include "frontend/envelope.h"
#include "frontend/image_control.h"
#include "frontend/temperature_request.h"

namespace {

constexpr const char kBodyStart[] = "<Success><GetZoneStatusSuccess>";
constexpr const char kBodyEnd[] = "</GetZoneStatusSuccess></Success>";
constexpr const char kTriggered[] =
    "<AlarmZone><ZoneId>%s</ZoneId><AverageTemperature>%s</AverageTemperature>"
    "<MinimumTemperature>%s</MinimumTemperature><MaximumTemperature>%s</MaximumTemperature>"
    "<Triggered>Yes</Triggered></AlarmZone>";
constexpr const char kUntriggered[] =
    "<AlarmZone><ZoneId>%s</ZoneId><AverageTemperature>%s</AverageTemperature>"
    "<MinimumTemperature>%s</MinimumTemperature><MaximumTemperature>%s</MaximumTemperature>"
    "<Triggered>No</Triggered></AlarmZone>";
// The fixed text of an element: the format less its four "%s".
constexpr size_t kElementFixed = sizeof kTriggered - 1 - 4 * 2;
static_assert(kElementFixed == 189 && sizeof kUntriggered - 1 - 4 * 2 == 188);

constexpr size_t kValueMax = kImageControlValueSize - 1;
// One element with all the value's characters as its fields, and the NUL.
constexpr size_t kElementSize = kElementFixed + kValueMax + 1;
// A record takes at least 8 characters of the value (four fields of one
// character, each ended by its separator) and one more is the end marker, so
// a value holds at most 31 records. Their elements take at most 189 fixed
// characters each plus the value's characters, so every value the client can
// read yields a whole body: none is ever cut or refused for its size.
constexpr size_t kMaxZones = (kValueMax - 1) / 8;
constexpr size_t kBodySize =
    (sizeof kBodyStart - 1) + kMaxZones * kElementFixed + kValueMax + (sizeof kBodyEnd - 1) + 1;
static_assert(kMaxZones == 31 && kBodySize == 6179);

// The status letters of a triggered zone.
bool is_status(const char *token) {
  return token[0] != '\0' && token[1] == '\0' && strchr("ABI", token[0]) != nullptr;
}

// Reads the zone list into `body`. 1 for a whole list of at least one zone,
// 0 for an empty list, -1 for a value that ends before its end marker "E" or
// a record that lacks a field: reporting the zones read so far would pass on
// a list the service never gave.
int32_t format_zones(char *value, char (&body)[kBodySize]) {
  size_t used = 0;
  auto append = [&](const char *text) {
    const int n = snprintf(body + used, sizeof body - used, "%s", text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof body - used) return false;
    used += static_cast<size_t>(n);
    return true;
  };
  memset(body, 0, sizeof body);
  if (!append(kBodyStart)) return -1;

  char *cursor = nullptr;
  const char *id = strtok_r(value, ":", &cursor);
  int32_t zones = 0;
  while (id != nullptr && strcmp(id, "E") != 0) {
    char element[kElementSize] = {};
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
    const int n = snprintf(element, sizeof element, triggered ? kTriggered : kUntriggered, id,
                           average, minimum, maximum);
    if (n < 0 || static_cast<size_t>(n) >= sizeof element || !append(element)) return -1;
    ++zones;
    id = triggered ? strtok_r(nullptr, ":", &cursor) : status;
  }
  if (id == nullptr) return -1;
  if (zones == 0) return 0;
  return append(kBodyEnd) ? 1 : -1;
}

int32_t handle_zone_status(const TemperatureRequest *request) {
  ImageControlProxy *proxy = nullptr;
  if (open_image_control_proxy(&proxy) != 0) {
    send_error("Could not get dbus connection.", request->schema_version);
    return -1;
  }
  char value[kImageControlValueSize];
  if (read_image_control_property(proxy, kZoneTemperatures, value) != 0) return -1;

  char body[kBodySize];
  switch (format_zones(value, body)) {
    case 1:
      send_success(body, request->schema_version);
      return 0;
    case 0:
      // An empty list is answered, and the run counts as a success.
      send_error("Error", request->schema_version);
      return 0;
    default:
      send_error("Error", request->schema_version);
      return -1;
  }
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_ZONE_STATUS;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_zone_status(&request) == 0 ? 0 : 1;
}
