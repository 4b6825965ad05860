// Parser of the isotherm programs' requests.
#include "frontend/isotherm_request.h"

#include <cstring>

#include "request_fields.h"

using namespace request_fields;

namespace {

constexpr Field<IsothermRequest> kLimits[] = {
    {"upper", "No upper limit specified.", "Error parsing upper.", &IsothermRequest::upper,
     nullptr},
    {"middle", "No middle limit specified.", "Error parsing middle.", &IsothermRequest::middle,
     nullptr},
    {"lower", "No lower limit specified.", "Error parsing lower.", &IsothermRequest::lower,
     nullptr},
};

const char *read_mode(IsothermRequest *r) {
  if (const char *failure = read_word("mode", r->mode_text, sizeof r->mode_text,
                                      "No mode specified.", "Error parsing mode.")) {
    return failure;
  }
  if (strcmp(r->mode_text, "enabled") == 0) {
    r->enabled = 1;
  } else if (strcmp(r->mode_text, "disabled") == 0) {
    r->enabled = 0;
  } else {
    return "Error parsing mode.";
  }
  return nullptr;
}

// The parameters of each request type after the schema version.
const char *read_parameters(IsothermRequest *r) {
  if (r->type == ISO_REQ_SET_MODE) return read_mode(r);
  if (r->type == ISO_REQ_SET_LIMITS) return read_fields(r, kLimits);
  return nullptr;
}

}  // namespace

int32_t parse_isotherm_request(IsothermRequest *request) {
  // Codes past the four known ones read nothing, not even the schema version.
  return parse_request(RESPONSE_ISOTHERM, request, request->type <= ISO_REQ_GET_LIMITS,
                       read_parameters);
}
