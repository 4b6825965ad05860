// Parser of the isotherm programs' requests.
#include "frontend/isotherm_request.h"

#include <cstring>

#include "frontend/quillet.h"
#include "request_fields.h"

using namespace request_fields;

namespace {

struct Limit {
  const char *param;
  int32_t IsothermRequest::*field;
  const char *missing;
  const char *malformed;
};

constexpr Limit kLimits[] = {
    {"upper", &IsothermRequest::upper, "No upper limit specified.", "Error parsing upper."},
    {"middle", &IsothermRequest::middle, "No middle limit specified.", "Error parsing middle."},
    {"lower", &IsothermRequest::lower, "No lower limit specified.", "Error parsing lower."},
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

const char *read_limits(IsothermRequest *r) {
  for (const Limit &limit : kLimits) {
    if (const char *failure = read_int(limit.param, &(r->*limit.field), limit.missing,
                                       limit.malformed)) {
      return failure;
    }
  }
  return nullptr;
}

}  // namespace

int32_t parse_isotherm_request(IsothermRequest *request) {
  set_response_flavour(RESPONSE_ISOTHERM);
  if (capture_request() != 0) return -1;
  // Codes past the four known ones read nothing, not even the schema version.
  if (request->type <= ISO_REQ_GET_LIMITS) {
    if (negotiate_schema_version(&request->schema_version) != 0) {
      CGI_cleanup();
      return -1;
    }
    const char *failure = nullptr;
    if (request->type == ISO_REQ_SET_MODE) failure = read_mode(request);
    if (request->type == ISO_REQ_SET_LIMITS) failure = read_limits(request);
    if (failure != nullptr) return fail(failure, request->schema_version);
  }
  CGI_cleanup();
  return 0;
}
