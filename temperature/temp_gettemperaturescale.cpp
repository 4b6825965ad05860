// temp_gettemperaturescale: reports the stored temperature scale word.
#include <cstdlib>
#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/temperature_request.h"
#include "frontend/tressel.h"
#include "frontend/xml_text.h"

namespace {

constexpr const char kGetFailure[] = "Could not get temperature scale.";

// The longest stored word reported; the four words set over HTTP take at most
// ten characters. A longer text is answered as unreadable rather than cut.
constexpr size_t kScaleLength = 64;

int32_t handle_get_temperature_scale(const TemperatureRequest *request) {
  const SchemaVersion version = request->schema_version;
  ParamStoreOptions options;
  reset_store_options(&options);
  int32_t error;
  char *scale = cli_getCustomParam(kTemperatureScaleParam, &options, &error);
  if (error != 0) {
    send_error(kGetFailure, version);
    return -1;
  }
  char body[xml_escaped_size(kScaleLength) + 128];
  const bool readable = strlen(scale) <= kScaleLength && xml_can_carry(scale);
  TextBuilder text(body);
  if (readable) {
    text.append("%s", "<Success><GetTemperatureScaleSuccess><TemperatureScale>");
    text.append_escaped(scale);
    text.append("%s", "</TemperatureScale></GetTemperatureScaleSuccess></Success>");
  }
  free(scale);
  if (!readable || !text.fits()) {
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
  return handle_get_temperature_scale(&request) == 0 ? 0 : 1;
}
