// temp_getschemaversions: lists the schema versions this build supports.
#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/temperature_request.h"

namespace {

// Holds the opening and closing elements (47 characters), the NUL and up to
// 42 entries of 95 characters each.
constexpr size_t kBodySize = 4096;

int32_t handle_schema_versions(const TemperatureRequest * /*request*/) {
  char body[kBodySize];
  TextBuilder text(body);
  text.append("%s", "<SchemaVersionsSuccess>");
  for (int32_t i = 0; text.fits() && i < schema_version_table.count; ++i) {
    text.append(
        "<SchemaVersion><VersionNumber>%.1f</VersionNumber><Deprecated>%s</Deprecated>"
        "</SchemaVersion>",
        static_cast<double>(schema_version_table.version[i]), schema_version_table.deprecated[i]);
  }
  text.append("%s", "</SchemaVersionsSuccess>");
  if (!text.fits()) {
    // Only a table grown past the buffer gets here; a cut list would be a lie.
    send_error("Error", default_schema_version());
    return -1;
  }
  send_success(body, default_schema_version());
  return 0;
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_SCHEMA_VERSIONS;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_schema_versions(&request) == 0 ? 0 : 1;
}
