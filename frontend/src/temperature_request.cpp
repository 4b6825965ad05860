// Parser of the temperature programs' requests.
#include "frontend/temperature_request.h"

#include <cmath>
#include <cstring>

#include "frontend/quillet.h"
#include "request_fields.h"

using namespace request_fields;

namespace {

constexpr int32_t kDefaultEmissivityPercent = 95;
constexpr const char *kUnits[] = {"Celsius", "celsius", "Fahrenheit", "fahrenheit"};

const char *read_emissivity(TemperatureRequest *r) {
  const char *value = CGI_get_value("emissivity");
  if (value == nullptr) {
    r->emissivity_percent = kDefaultEmissivityPercent;
    return nullptr;
  }
  float emissivity;
  // nan fails both range comparisons, so it has to be refused by itself.
  if (convert_float(value, &emissivity) != 0 || std::isnan(emissivity) || emissivity < 0.5f ||
      emissivity > 1.0f) {
    return "Error parsing emissivity.";
  }
  r->emissivity = emissivity;
  // Single-precision product, truncated: 0.53 gives 52, as the camera computes it.
  const float percent = emissivity * 100.0f;
  r->emissivity_percent = static_cast<int32_t>(percent);
  return nullptr;
}

const char *read_coordinates(TemperatureRequest *r) {
  const char *value = CGI_get_value("coordinates");
  if (value == nullptr) return "No coordinates specified.";
  return convert_int_pair(value, &r->x, &r->y) == 0 ? nullptr : "Error parsing coordinates.";
}

const char *read_unit(TemperatureRequest *r) {
  if (const char *failure = read_word("unit", r->unit, sizeof r->unit, "No unit specified.",
                                      "Error parsing unit.")) {
    return failure;
  }
  for (const char *unit : kUnits) {
    if (strcmp(r->unit, unit) == 0) return nullptr;
  }
  return "Error parsing unit.";
}

const char *read_zone_definition(TemperatureRequest *r) {
  const char *failure = nullptr;
  // Read in this order; the first failure is the one answered.
  (failure = read_word("name", r->name, sizeof r->name, "No name specified.",
                       "Error parsing name.")) ||
      (failure = read_int("left", &r->left, "No left specified.", "Error parsing left.")) ||
      (failure = read_int("right", &r->right, "No right specified.", "Error parsing right.")) ||
      (failure = read_int("top", &r->top, "No top specified.", "Error parsing top.")) ||
      (failure = read_int("bottom", &r->bottom, "No bottom specified.", "Error parsing bottom.")) ||
      (failure = read_int("temperature", &r->alarm_temperature, "No alarmTemp specified.",
                          "Error parsing alarmTemp.")) ||
      (failure = read_word("temperaturetype", r->temperature_type, sizeof r->temperature_type,
                           "No TemperatureType specified.", "Error parsing TemperatureType.")) ||
      (failure = read_int("delaytime", &r->alarm_delay, "No alarmDelay specified.",
                          "Error parsing alarmDelay.")) ||
      (failure = read_word("detectiontype", r->detection_type, sizeof r->detection_type,
                           "No alarmType specified.", "Error parsing alarmType."));
  return failure;
}

// The parameters of each request type after the schema version, in order.
const char *read_parameters(TemperatureRequest *r) {
  const char *failure = nullptr;
  switch (r->type) {
    case TEMP_REQ_SPOT_TEMPERATURE:
      (failure = read_emissivity(r)) || (failure = read_coordinates(r));
      break;
    case TEMP_REQ_ZONE_DEFINITION:
      (failure = read_int("id", &r->index, "No index specified.", "Error parsing index.")) ||
          (failure = read_emissivity(r)) || (failure = read_zone_definition(r));
      break;
    case TEMP_REQ_REMOVE_ZONE:
      failure = read_int("id", &r->index, "No index specified.", "Error parsing index.");
      break;
    case TEMP_REQ_TEMPERATURE_SCALE:
      failure = read_unit(r);
      break;
    default:  // zone status, no parameters, schema versions: nothing more
      break;
  }
  return failure;
}

}  // namespace

int32_t parse_temperature_request(TemperatureRequest *request) {
  set_response_flavour(RESPONSE_TEMPERATURE);
  if (capture_request() != 0) return -1;
  // The schema-versions request, and anything past it, negotiates nothing.
  if (request->type < TEMP_REQ_SCHEMA_VERSIONS) {
    if (negotiate_schema_version(&request->schema_version) != 0) {
      CGI_cleanup();
      return -1;
    }
    if (const char *failure = read_parameters(request)) {
      return fail(failure, request->schema_version);
    }
  }
  CGI_cleanup();
  return 0;
}
