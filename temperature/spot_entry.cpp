// Spot temperature's reading of the image-control service's text: the spot
// entry for one point, and the success body made of it.
#include "spot_entry.h"

#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/xml_text.h"

namespace {

constexpr const char kBodyStart[] = "<Success><GetSpotTemperatureSuccess><SpotTemperature>";
constexpr const char kBodyEnd[] = "</SpotTemperature></GetSpotTemperatureSuccess></Success>";
constexpr size_t kBodyFixed = sizeof kBodyStart - 1 + sizeof kBodyEnd - 1;
static_assert(kBodyFixed == 109);
// Any temperature field the value can carry fits, escaped ("&amp;" for each
// character at worst), so a reading is never cut.
constexpr size_t kReadingSize = xml_escaped_size(kImageControlValueSize - 1);
static_assert(kSpotBodySize == kBodyFixed + kReadingSize);

// Takes the next token as strtok takes it (runs of end characters before it
// skipped), but only when one of the end characters closes it: a field that
// runs to the end of the text may be a cut one (80 read as 8).
char *closed_token(char **cursor, const char *ends) {
  char *start = *cursor + strspn(*cursor, ends);
  char *end = start + strcspn(start, ends);
  if (*start == '\0' || *end == '\0') return nullptr;
  *end = '\0';
  *cursor = end + 1;
  return start;
}

// The text from a field's second character on. A character, not a byte: a
// field that starts with a multi-byte character must not yield a reading that
// starts inside one.
const char *from_second_character(const char *field) {
  if (*field == '\0') return field;
  ++field;
  while ((static_cast<unsigned char>(*field) & 0xC0) == 0x80) ++field;  // continuation bytes
  return field;
}

// Finds the spot entry "X<temperature field>,(<x>,<y>)" in `value` (cut in
// place) and returns its temperature, or null when the entry lacks its "X", a
// comma or the ")", is for another point, or when the value holds bytes a
// document cannot carry (such a text cannot be read).
const char *spot_reading(char *value, const char *x_text, const char *y_text) {
  if (!xml_can_carry(value)) return nullptr;
  char *cursor = value;
  // Token 1, ignored: everything before the first "X" that follows other text.
  const char *before = closed_token(&cursor, "X");
  const char *temperature = before ? closed_token(&cursor, ",") : nullptr;
  const char *x = temperature ? closed_token(&cursor, ",") : nullptr;
  const char *y = x ? closed_token(&cursor, ")") : nullptr;
  if (y == nullptr) return nullptr;
  // The exchanged texts are compared, never numbers: 0120 is not 120.
  if (strcmp(from_second_character(x), x_text) != 0 || strcmp(y, y_text) != 0) return nullptr;
  return from_second_character(temperature);
}

}  // namespace

int32_t spot_body(char *value, const char *x_text, const char *y_text,
                  char (&body)[kSpotBodySize]) {
  const char *temperature = spot_reading(value, x_text, y_text);
  if (temperature == nullptr) return 0;
  TextBuilder text(body);
  text.append("%s", kBodyStart);
  text.append_escaped(temperature);
  text.append("%s", kBodyEnd);
  return text.fits() ? 1 : -1;
}
