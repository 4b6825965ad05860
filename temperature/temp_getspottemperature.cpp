// temp_getspottemperature: the temperature at one point of the image, asked of
// the image-control service and polled for.
#include <unistd.h>

#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/image_control.h"
#include "frontend/request_lock.h"
#include "frontend/temperature_request.h"
#include "frontend/xml_text.h"

namespace {

constexpr const char kSpotRequest[] = "X:(%d,%d),E:%d";
constexpr const char kBodyStart[] = "<Success><GetSpotTemperatureSuccess><SpotTemperature>";
constexpr const char kBodyEnd[] = "</SpotTemperature></GetSpotTemperatureSuccess></Success>";
constexpr size_t kBodyFixed = sizeof kBodyStart - 1 + sizeof kBodyEnd - 1;
static_assert(kBodyFixed == 109);
// Any temperature field the value can carry fits, escaped ("&amp;" for each
// character at worst), so a reading is never cut.
constexpr size_t kReadingSize = xml_escaped_size(kImageControlValueSize - 1);
constexpr size_t kBodySize = kBodyFixed + kReadingSize;
// "-2147483648": a coordinate's longest decimal form, sign included, and the
// NUL, so that every coordinate is written and compared whole.
constexpr size_t kCoordinateSize = 12;

constexpr int kMaxPolls = 100;
// The service needs a moment to measure a new spot: the first read comes this
// long after the write, and each further read as long after the one before.
constexpr useconds_t kPollIntervalUs = 100000;

// Takes the next token as strtok takes it (runs of end characters before it
// skipped), but only when one of the end characters closes it: a field that
// runs to the end of the text may be a cut one (80 read as 8).
char *closed_token(char **cursor, const char *ends) {
  char *start = *cursor + strspn(*cursor, ends);
  char *end = start + strcspn(start, ends);
  if (*start == '\0' || *end == '\0') return nullptr;
  *end = '\0';
  *cursor = end + 1;
  return start;
}

// The text from a field's second character on. A character, not a byte: a
// field that starts with a multi-byte character must not yield a reading that
// starts inside one.
const char *from_second_character(const char *field) {
  if (*field == '\0') return field;
  ++field;
  while ((static_cast<unsigned char>(*field) & 0xC0) == 0x80) ++field;  // continuation bytes
  return field;
}

// Finds the spot entry "X<temperature field>,(<x>,<y>)" in `value` (cut in
// place) and returns its temperature, or null when the entry lacks its "X", a
// comma or the ")", is for another point, or when the value holds bytes a
// document cannot carry (such a text cannot be read).
const char *spot_reading(char *value, const char *x_text, const char *y_text) {
  if (!xml_can_carry(value)) return nullptr;
  char *cursor = value;
  // Token 1, ignored: everything before the first "X" that follows other text.
  const char *before = closed_token(&cursor, "X");
  const char *temperature = before ? closed_token(&cursor, ",") : nullptr;
  const char *x = temperature ? closed_token(&cursor, ",") : nullptr;
  const char *y = x ? closed_token(&cursor, ")") : nullptr;
  if (y == nullptr) return nullptr;
  // The exchanged texts are compared, never numbers: 0120 is not 120.
  if (strcmp(from_second_character(x), x_text) != 0 || strcmp(y, y_text) != 0) return nullptr;
  return from_second_character(temperature);
}

int32_t handle_spot_temperature(const TemperatureRequest *request) {
  ImageControlProxy *proxy = nullptr;
  if (open_image_control_proxy(&proxy) != 0) {
    send_error("Could not get dbus connection.", request->schema_version);
    return -1;
  }
  char x_text[kCoordinateSize];
  char y_text[kCoordinateSize];
  char value[kImageControlValueSize] = {};
  if (format_text(x_text, sizeof x_text, "%d", request->x) != 0 ||
      format_text(y_text, sizeof y_text, "%d", request->y) != 0 ||
      format_text(value, sizeof value, kSpotRequest, request->x, request->y,
                  request->emissivity_percent) != 0) {
    return -1;  // cannot happen for 32-bit numbers; the sizes are counted above
  }
  // The service measures one spot at a time: requests take turns from the
  // write to the last poll. The early returns leave the lock to the exit.
  const int32_t lock =
      take_request_lock(kSpotTemperatureLock, RequestLockMode::Exclusive, kRequestLockWaitSeconds);
  if (lock < 0) {
    send_error("Could not get spot temperature.", request->schema_version);
    return -1;
  }
  if (write_image_control_property(proxy, kSpotTemperature, value) != 0) return -1;

  for (int polls = 0; polls < kMaxPolls; ++polls) {
    usleep(kPollIntervalUs);
    memset(value, 0, sizeof value);
    if (read_image_control_property(proxy, kZoneTemperatures, value) != 0) return -1;
    if (const char *temperature = spot_reading(value, x_text, y_text)) {
      release_request_lock(lock);
      char body[kBodySize];
      TextBuilder text(body);
      text.append("%s", kBodyStart);
      text.append_escaped(temperature);
      text.append("%s", kBodyEnd);
      if (!text.fits()) return -1;
      send_success(body, request->schema_version);
      return 0;
    }
  }
  release_request_lock(lock);
  send_error("Could not get spot temperature.", request->schema_version);
  return -1;
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_SPOT_TEMPERATURE;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_spot_temperature(&request) == 0 ? 0 : 1;
}
