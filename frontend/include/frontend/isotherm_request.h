// The parsed request of the isotherm programs and its parser.
#pragma once

#include <cstdint>

#include "frontend/envelope.h"

enum IsothermRequestType : uint32_t {
  ISO_REQ_SET_MODE = 0,    // "schemaversion", "mode"
  ISO_REQ_GET_MODE = 1,    // "schemaversion"
  ISO_REQ_SET_LIMITS = 2,  // "schemaversion", "upper", "middle", "lower"
  ISO_REQ_GET_LIMITS = 3,  // "schemaversion"
};

struct IsothermRequest {
  IsothermRequestType type;
  int32_t upper;
  int32_t middle;
  int32_t lower;
  SchemaVersion schema_version;
  char mode_text[12];
  int32_t enabled;  // 1 for "enabled", 0 for "disabled"
};

// As parse_temperature_request, answering in IsothermResponse documents.
int32_t parse_isotherm_request(IsothermRequest *request);
