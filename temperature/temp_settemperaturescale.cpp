// temp_settemperaturescale: stores the requested temperature scale.
#include "frontend/envelope.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/temperature_request.h"
#include "frontend/tressel.h"

namespace {

// The unit is stored exactly as received; the parser has already limited it
// to the four accepted spellings. A store failure is answered, yet the run
// still counts as served: 0 in both cases.
int32_t handle_temperature_scale(const TemperatureRequest *request) {
  ParamStoreOptions options;
  reset_store_options(&options);
  options.word[STORE_WORD_SCALE] = kStoreScaleMarker;
  int32_t error;
  cli_setCustomParam(kTemperatureScaleParam, request->unit, &options, &error);
  if (error != 0) {
    send_error("Could not set temperature scale", request->schema_version);
  } else {
    send_success("<GeneralSuccess/>", request->schema_version);
  }
  return 0;
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_TEMPERATURE_SCALE;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_temperature_scale(&request) == 0 ? 0 : 1;
}
