// The parsed request of the temperature programs and its parser.
#pragma once

#include <cstdint>

#include "frontend/envelope.h"

enum TemperatureRequestType : uint32_t {
  TEMP_REQ_ZONE_STATUS = 0,        // "schemaversion"
  TEMP_REQ_SPOT_TEMPERATURE = 1,   // + "emissivity", "coordinates"
  TEMP_REQ_NO_PARAMETERS = 2,      // "schemaversion"
  TEMP_REQ_ZONE_DEFINITION = 3,    // + "id", "emissivity" and the zone's fields
  TEMP_REQ_REMOVE_ZONE = 4,        // + "id"
  TEMP_REQ_TEMPERATURE_SCALE = 5,  // + "unit"
  TEMP_REQ_SCHEMA_VERSIONS = 6,    // nothing at all
};

// Filled in place by parse_temperature_request; the entry point sets only
// `type`, and reads only the fields its type writes.
struct TemperatureRequest {
  TemperatureRequestType type;
  int32_t index;
  int32_t x;
  int32_t y;
  int32_t emissivity_percent;
  int32_t left;
  int32_t right;
  int32_t top;
  int32_t bottom;
  SchemaVersion schema_version;
  float emissivity;
  char name[20];
  char detection_type[12];
  int32_t alarm_temperature;
  char temperature_type[10];
  char unit[14];
  int32_t alarm_delay;
};

// Captures the CGI request, negotiates the schema version and reads the
// parameters of request->type. 0 on success with nothing written; -1 after a
// complete error response has been written.
int32_t parse_temperature_request(TemperatureRequest *request);
