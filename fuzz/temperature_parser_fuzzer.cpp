// The temperature programs' parser, through the real request capture, for
// every request type: what it answers, and what it leaves in the record.
//
// Input: one byte for the request type (0 to 6, then 7 and the largest code
// for the types past the known ones), then a request as cgi_request.h lays
// it out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cgi_request.h"
#include "frontend/temperature_request.h"
#include "harness.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

#define FIELD(name, types) FUZZ_RECORD_FIELD(TemperatureRequest, name, types)
constexpr uint32_t kNegotiating = 0x3f;  // types 0 to 5
constexpr fuzz::RecordField kFields[] = {
    FIELD(type, 0xffffffff),
    FIELD(index, 1u << 3 | 1u << 4),
    FIELD(x, 1u << 1),
    FIELD(y, 1u << 1),
    FIELD(emissivity_percent, 1u << 1 | 1u << 3),
    FIELD(left, 1u << 3),
    FIELD(right, 1u << 3),
    FIELD(top, 1u << 3),
    FIELD(bottom, 1u << 3),
    FIELD(schema_version, kNegotiating),
    FIELD(emissivity, 1u << 1 | 1u << 3),
    FIELD(name, 1u << 3),
    FIELD(detection_type, 1u << 3),
    FIELD(alarm_temperature, 1u << 3),
    FIELD(temperature_type, 1u << 3),
    FIELD(unit, 1u << 5),
    FIELD(alarm_delay, 1u << 3),
};
#undef FIELD

// A word the parser stored: NUL-terminated inside its field, not empty, no
// white space.
template <size_t N>
void expect_word(const char (&field)[N], const char *what) {
  const size_t length = strnlen(field, N);
  FUZZ_CHECK(length > 0 && length < N, "%s of %zu characters", what, length);
  for (size_t i = 0; i < length; ++i) {
    FUZZ_CHECK(strchr(" \t\n\v\f\r", field[i]) == nullptr, "%s holds white space", what);
  }
}

void expect_parsed(const TemperatureRequest &r) {
  const uint32_t type = r.type;
  if (type <= TEMP_REQ_TEMPERATURE_SCALE) {
    FUZZ_CHECK(r.schema_version == 1.0f, "schema version %f", static_cast<double>(r.schema_version));
  }
  if (type == TEMP_REQ_SPOT_TEMPERATURE || type == TEMP_REQ_ZONE_DEFINITION) {
    FUZZ_CHECK(r.emissivity_percent >= 50 && r.emissivity_percent <= 100, "emissivity %d%%",
               r.emissivity_percent);
  }
  if (type == TEMP_REQ_ZONE_DEFINITION) {
    expect_word(r.name, "name");
    expect_word(r.temperature_type, "temperature type");
    expect_word(r.detection_type, "detection type");
  }
  if (type == TEMP_REQ_TEMPERATURE_SCALE) {
    expect_word(r.unit, "unit");
    const std::string_view unit = r.unit;
    FUZZ_CHECK(unit == "Celsius" || unit == "celsius" || unit == "Fahrenheit" ||
                   unit == "fahrenheit",
               "unit %s accepted", fuzz::printable(unit).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint32_t type = data[0] % 9 < 8 ? data[0] % 9 : UINT32_MAX;
  const fuzz::CgiRequest request = fuzz::decode_request(data + 1, size - 1);

  TemperatureRequest record;
  memset(&record, kCanary, sizeof record);
  record.type = static_cast<TemperatureRequestType>(type);
  const int32_t result = fuzz::run_parser(request, "TemperatureResponse",
                                          [&] { return parse_temperature_request(&record); });
  FUZZ_CHECK(record.type == type, "the type was changed to %u", record.type);
  fuzz::expect_untouched(&record, sizeof record, kCanary, type, kFields);
  if (result == 0) expect_parsed(record);
  return 0;
}
