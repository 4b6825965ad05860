// Zone status's reading of the image-control service's ZoneTemperatures text
// and the answer it makes of it: whatever the service says, one well-formed
// document, and the run's result agrees with it.
//
// Input: the service's text. A read yields at most 255 characters and a
// D-Bus string holds no NUL, so the text is the input up to its first NUL,
// cut to 255 bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "frontend/image_control.h"
#include "frontend/xml_text.h"
#include "harness.h"
#include "zone_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char value[kImageControlValueSize] = {};
  memcpy(value, data, size < sizeof value - 1 ? size : sizeof value - 1);
  const std::string text = value;  // the reader cuts its copy into tokens
  // The first token: the first zone's identifier, or the end marker.
  const size_t start = text.find_first_not_of(':');
  const std::string first =
      start == std::string::npos ? "" : text.substr(start, text.find(':', start) - start);

  int32_t result = 0;
  const std::string out = fuzz::captured([&] { result = answer_zone_status(value, 1.0f); });
  const fuzz::Response response =
      fuzz::expect_response(out, "TemperatureResponse", {"ErrorDescription", "ZoneId"});
  if (response.body == "Success") {
    FUZZ_CHECK(result == 0, "result %d after a success", result);
    FUZZ_CHECK(response.texts[1] == fuzz::as_parsed(first), "first zone \"%s\" from \"%s\"",
               fuzz::printable(response.texts[1]).c_str(), fuzz::printable(text).c_str());
    return 0;
  }
  FUZZ_CHECK(response.body == "GeneralError" && response.texts[0] == "Error",
             "answered <%s> \"%s\"", response.body.c_str(), response.texts[0].c_str());
  // Only the empty list counts as answered; every other failure is the run's.
  const bool empty_list = first == "E" && xml_can_carry(text);
  FUZZ_CHECK(result == (empty_list ? 0 : -1), "result %d for \"%s\"", result,
             fuzz::printable(text).c_str());
  return 0;
}
