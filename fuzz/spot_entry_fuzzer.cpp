// Spot temperature's matching of the spot entry in the image-control
// service's ZoneTemperatures text, and the answer it makes of a match:
// whatever the service says, a match is for the point asked and gives one
// well-formed document.
//
// Input: a first line "x,y" (decimal, each clamped to 32 bits as the parser
// does), then the service's text: up to its first NUL, cut to 255 bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frontend/envelope.h"
#include "frontend/image_control.h"
#include "harness.h"
#include "spot_entry.h"

namespace {

int32_t coordinate(const char *text, char **end) {
  errno = 0;
  const long long v = strtoll(text, end, 10);
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string point(input.substr(0, newline));
  char *end = nullptr;
  const int32_t x = coordinate(point.c_str(), &end);
  const int32_t y = coordinate(*end == ',' ? end + 1 : end, &end);
  char x_text[kSpotCoordinateSize];
  char y_text[kSpotCoordinateSize];
  snprintf(x_text, sizeof x_text, "%d", x);
  snprintf(y_text, sizeof y_text, "%d", y);

  const std::string_view rest = input.substr(newline + 1);
  char value[kImageControlValueSize] = {};
  memcpy(value, rest.data(), rest.size() < sizeof value - 1 ? rest.size() : sizeof value - 1);
  const std::string text = value;

  char body[kSpotBodySize];
  int32_t found = 0;
  const std::string out = fuzz::captured([&] {
    found = spot_body(value, x_text, y_text, body);
    if (found == 1) send_success(body, 1.0f);
  });
  FUZZ_CHECK(found >= -1 && found <= 1, "spot_body gave %d", found);
  if (found != 1) {
    fuzz::expect_nothing(out);
    return 0;
  }
  // A match is an entry for this point: "(x,y)" with the texts the program
  // wrote, after an "X" and a temperature field.
  const size_t x_mark = text.find('X');
  FUZZ_CHECK(x_mark != std::string::npos && text.find(y_text, x_mark) != std::string::npos &&
                 text.find(x_text, x_mark) != std::string::npos,
             "(%s,%s) matched in \"%s\"", x_text, y_text, fuzz::printable(text).c_str());
  const fuzz::Response response =
      fuzz::expect_response(out, "TemperatureResponse", {"SpotTemperature"});
  FUZZ_CHECK(response.body == "Success", "a match answered <%s>", response.body.c_str());
  // The reading is a piece of the text, as the parser reads it.
  FUZZ_CHECK(fuzz::as_parsed(text).find(response.texts[0]) != std::string::npos,
             "reading \"%s\" from \"%s\"", fuzz::printable(response.texts[0]).c_str(),
             fuzz::printable(text).c_str());
  return 0;
}
