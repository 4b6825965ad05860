// temp_getzonestatus: the temperatures and alarm state of every zone, as the
// image-control service reports them.
#include "frontend/envelope.h"
#include "frontend/image_control.h"
#include "frontend/temperature_request.h"
#include "zone_text.h"

namespace {

int32_t handle_zone_status(const TemperatureRequest *request) {
  ImageControlProxy *proxy = nullptr;
  if (open_image_control_proxy(&proxy) != 0) {
    send_error("Could not get dbus connection.", request->schema_version);
    return -1;
  }
  char value[kImageControlValueSize];
  if (read_image_control_property(proxy, kZoneTemperatures, value) != 0) return -1;
  return answer_zone_status(value, request->schema_version);
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_ZONE_STATUS;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_zone_status(&request) == 0 ? 0 : 1;
}
