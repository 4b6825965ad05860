// The isotherm programs' parser, through the real request capture, for every
// request type: what it answers, and what it leaves in the record.
//
// Input: one byte for the request type (0 to 3, then 4 and the largest code
// for the types past the known ones), then a request as cgi_request.h lays
// it out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cgi_request.h"
#include "frontend/isotherm_request.h"
#include "harness.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

#define FIELD(name, types) FUZZ_RECORD_FIELD(IsothermRequest, name, types)
constexpr fuzz::RecordField kFields[] = {
    FIELD(type, 0xffffffff),
    FIELD(upper, 1u << ISO_REQ_SET_LIMITS),
    FIELD(middle, 1u << ISO_REQ_SET_LIMITS),
    FIELD(lower, 1u << ISO_REQ_SET_LIMITS),
    FIELD(schema_version, 0xf),
    FIELD(mode_text, 1u << ISO_REQ_SET_MODE),
    FIELD(enabled, 1u << ISO_REQ_SET_MODE),
};
#undef FIELD

void expect_parsed(const IsothermRequest &r) {
  if (r.type <= ISO_REQ_GET_LIMITS) {
    FUZZ_CHECK(r.schema_version == 1.0f, "schema version %f", static_cast<double>(r.schema_version));
  }
  if (r.type == ISO_REQ_SET_MODE) {
    const std::string_view mode(r.mode_text, strnlen(r.mode_text, sizeof r.mode_text));
    FUZZ_CHECK((mode == "enabled" && r.enabled == 1) || (mode == "disabled" && r.enabled == 0),
               "mode \"%s\" read as %d", fuzz::printable(mode).c_str(), r.enabled);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint32_t type = data[0] % 6 < 5 ? data[0] % 6 : UINT32_MAX;
  const fuzz::CgiRequest request = fuzz::decode_request(data + 1, size - 1);

  IsothermRequest record;
  memset(&record, kCanary, sizeof record);
  record.type = static_cast<IsothermRequestType>(type);
  const int32_t result = fuzz::run_parser(request, "IsothermResponse",
                                          [&] { return parse_isotherm_request(&record); });
  FUZZ_CHECK(record.type == type, "the type was changed to %u", record.type);
  fuzz::expect_untouched(&record, sizeof record, kCanary, type, kFields);
  if (result == 0) expect_parsed(record);
  return 0;
}
