// iso_getmode: reports whether the isotherm function is switched on.
#include <cstdlib>
#include <cstring>

#include "frontend/envelope.h"
#include "frontend/store_params.h"
#include "frontend/isotherm_request.h"
#include "frontend/tressel.h"

namespace {

constexpr const char kEnabledBody[] =
    "<Success><GetModeSuccess><Mode>enabled</Mode></GetModeSuccess></Success>";
constexpr const char kDisabledBody[] =
    "<Success><GetModeSuccess><Mode>disabled</Mode></GetModeSuccess></Success>";

int32_t handle_get_isotherm_mode(const IsothermRequest *request) {
  const SchemaVersion version = request->schema_version;
  ParamStoreOptions options;
  int32_t error;
  // Unlike the other store users, this read keeps every word as reset.
  cli_resetOptions(&options);
  char *stored = cli_getCustomParam(kIsothermEnabledParam, &options, &error);
  if (error != 0) {
    send_error("Could not get isotherm mode.", version);
    return -1;
  }
  // Only the exact text "yes" is on; anything else, "no" included, is off.
  const bool enabled = strcmp(stored, "yes") == 0;
  free(stored);
  send_success(enabled ? kEnabledBody : kDisabledBody, version);
  return 0;
}

}  // namespace

int main() {
  IsothermRequest request;
  request.type = ISO_REQ_GET_MODE;
  if (parse_isotherm_request(&request) != 0) return 1;
  return handle_get_isotherm_mode(&request) == 0 ? 0 : 1;
}
