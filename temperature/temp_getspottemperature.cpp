// temp_getspottemperature: the temperature at one point of the image, asked of
// the image-control service and polled for.
#include <unistd.h>

#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/image_control.h"
#include "frontend/request_lock.h"
#include "frontend/temperature_request.h"
#include "spot_entry.h"

namespace {

constexpr const char kSpotRequest[] = "X:(%d,%d),E:%d";
constexpr int kMaxPolls = 100;
// The service needs a moment to measure a new spot: the first read comes this
// long after the write, and each further read as long after the one before.
constexpr useconds_t kPollIntervalUs = 100000;

int32_t handle_spot_temperature(const TemperatureRequest *request) {
  ImageControlProxy *proxy = nullptr;
  if (open_image_control_proxy(&proxy) != 0) {
    send_error("Could not get dbus connection.", request->schema_version);
    return -1;
  }
  char x_text[kSpotCoordinateSize];
  char y_text[kSpotCoordinateSize];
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
    char body[kSpotBodySize];
    const int32_t found = spot_body(value, x_text, y_text, body);
    if (found < 0) return -1;
    if (found > 0) {
      release_request_lock(lock);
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
