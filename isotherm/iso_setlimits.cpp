// iso_setlimits: checks the three isotherm limits and stores them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/envelope.h"
#include "frontend/store_params.h"
#include "frontend/isotherm_request.h"
#include "frontend/tressel.h"

namespace {

// Largest upper limit per scale (600 degrees Celsius is 1112 Fahrenheit) and
// the smallest lower limit, which is -40 in both scales.
constexpr int32_t kMaxUpperCelsius = 600;
constexpr int32_t kMaxUpperFahrenheit = 1112;
constexpr int32_t kMinLower = -40;

// "%d" of any 32-bit value: a sign, 10 digits and the NUL.
constexpr size_t kLimitTextSize = 12;

struct LimitWrite {
  const char *param;
  int32_t value;
  const char *failure;
};

int32_t handle_set_limits(const IsothermRequest *request) {
  const SchemaVersion version = request->schema_version;
  // The order is checked before the store is touched, so a misordered request
  // is refused even when the store cannot be read.
  if (!(request->middle < request->upper && request->lower < request->middle)) {
    send_error("Invalid request.", version);
    return -1;
  }

  ParamStoreOptions options;
  int32_t error;
  cli_resetOptions(&options);
  options.word[1] = 10;
  char *scale = cli_getCustomParam(kTemperatureScaleParam, &options, &error);
  if (error != 0) {
    send_error("Could not process request.", version);
    return -1;
  }
  const bool fahrenheit = strcmp(scale, "Fahrenheit") == 0;
  free(scale);
  const int32_t max_upper = fahrenheit ? kMaxUpperFahrenheit : kMaxUpperCelsius;
  if (request->upper > max_upper || request->lower < kMinLower) {
    send_error("Invalid request.", version);
    return -1;
  }

  const LimitWrite writes[] = {
      {kHighLevelParam, request->upper, "Could not set upper limit."},
      {kMidLevelParam, request->middle, "Could not set middle limit."},
      {kLowLevelParam, request->lower, "Could not set lower limit."},
  };
  // Earlier writes stay when a later one fails; the answer names the failed one.
  for (const LimitWrite &write : writes) {
    char text[kLimitTextSize];
    const int n = snprintf(text, sizeof text, "%d", write.value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
      send_error(write.failure, version);
      return -1;
    }
    cli_setCustomParam(write.param, text, &options, &error);
    if (error != 0) {
      send_error(write.failure, version);
      return -1;
    }
  }
  send_success("<GeneralSuccess/>", version);
  return 0;
}

}  // namespace

int main() {
  IsothermRequest request;
  request.type = ISO_REQ_SET_LIMITS;
  if (parse_isotherm_request(&request) != 0) return 1;
  return handle_set_limits(&request) == 0 ? 0 : 1;
}
