// temp_gettemperaturescale: reports the stored temperature scale word.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/envelope.h"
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
  cli_resetOptions(&options);
  options.word[1] = 10;
  int32_t error;
  char *scale = cli_getCustomParam(kTemperatureScaleParam, &options, &error);
  if (error != 0) {
    send_error(kGetFailure, version);
    return -1;
  }
  char escaped[xml_escaped_size(kScaleLength)];
  const int32_t length = strlen(scale) > kScaleLength
                             ? -1
                             : xml_escape_text(scale, escaped, sizeof escaped);
  free(scale);
  if (length < 0) {
    send_error(kGetFailure, version);
    return -1;
  }
  char body[sizeof escaped + 128];
  const int n = snprintf(body, sizeof body,
                         "<Success><GetTemperatureScaleSuccess><TemperatureScale>%s"
                         "</TemperatureScale></GetTemperatureScaleSuccess></Success>",
                         escaped);
  if (n < 0 || static_cast<size_t>(n) >= sizeof body) {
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
