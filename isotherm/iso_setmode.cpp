// iso_setmode: switches the isotherm function on or off.
#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/isotherm_request.h"
#include "frontend/tressel.h"

namespace {

// Holds the composed parameter name (54 characters) with room to spare.
constexpr size_t kNameSize = 256;

int32_t handle_set_isotherm_mode(const IsothermRequest *request) {
  const SchemaVersion version = request->schema_version;
  // Value and failure text are both settled before the write.
  const char *value;
  const char *failure;
  if (strcmp(request->mode_text, "enabled") == 0) {
    value = "yes";
    failure = "Could not enable Isotherm functionality.";
  } else if (strcmp(request->mode_text, "disabled") == 0) {
    value = "no";
    failure = "Could not disable Isotherm functionality.";
  } else {
    // The parser lets no other word through.
    send_error("Error parsing mode.", version);
    return -1;
  }

  ParamStoreOptions options;
  int32_t error;
  reset_store_options(&options);
  char name[kNameSize];
  if (format_text(name, sizeof name, "%s.IsothermEnabled", kIsothermGroup) != 0) {
    send_error(failure, version);
    return -1;
  }
  // Written without reading first: setting the current mode again succeeds.
  cli_setCustomParam(name, value, &options, &error);
  if (error != 0) {
    send_error(failure, version);
    return -1;
  }
  send_success("<GeneralSuccess/>", version);
  return 0;
}

}  // namespace

int main() {
  IsothermRequest request;
  request.type = ISO_REQ_SET_MODE;
  if (parse_isotherm_request(&request) != 0) return 1;
  return handle_set_isotherm_mode(&request) == 0 ? 0 : 1;
}
