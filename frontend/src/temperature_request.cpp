// Parser of the temperature programs' requests.
#include "frontend/temperature_request.h"

#include <cmath>
#include <cstring>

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

using Zone = TemperatureRequest;
constexpr Field<Zone> kIndex = {"id", "No index specified.", "Error parsing index.",
                                &Zone::index, nullptr};
// The zone's fields, read in this order; the first failure is the one answered.
constexpr Field<Zone> kZoneDefinition[] = {
    {"name", "No name specified.", "Error parsing name.", nullptr, word_of<&Zone::name>},
    {"left", "No left specified.", "Error parsing left.", &Zone::left, nullptr},
    {"right", "No right specified.", "Error parsing right.", &Zone::right, nullptr},
    {"top", "No top specified.", "Error parsing top.", &Zone::top, nullptr},
    {"bottom", "No bottom specified.", "Error parsing bottom.", &Zone::bottom, nullptr},
    {"temperature", "No alarmTemp specified.", "Error parsing alarmTemp.",
     &Zone::alarm_temperature, nullptr},
    {"temperaturetype", "No TemperatureType specified.", "Error parsing TemperatureType.",
     nullptr, word_of<&Zone::temperature_type>},
    {"delaytime", "No alarmDelay specified.", "Error parsing alarmDelay.", &Zone::alarm_delay,
     nullptr},
    {"detectiontype", "No alarmType specified.", "Error parsing alarmType.", nullptr,
     word_of<&Zone::detection_type>},
};

// The parameters of each request type after the schema version, in order.
const char *read_parameters(TemperatureRequest *r) {
  const char *failure = nullptr;
  switch (r->type) {
    case TEMP_REQ_SPOT_TEMPERATURE:
      (failure = read_emissivity(r)) || (failure = read_coordinates(r));
      break;
    case TEMP_REQ_ZONE_DEFINITION:
      (failure = read_field(r, kIndex)) || (failure = read_emissivity(r)) ||
          (failure = read_fields(r, kZoneDefinition));
      break;
    case TEMP_REQ_REMOVE_ZONE:
      failure = read_field(r, kIndex);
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
  // The schema-versions request, and anything past it, negotiates nothing.
  return parse_request(RESPONSE_TEMPERATURE, request, request->type < TEMP_REQ_SCHEMA_VERSIONS,
                       read_parameters);
}
