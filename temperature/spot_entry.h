// Spot temperature's reading of the image-control service's ZoneTemperatures
// text: the spot entry for one point and the success body made of it; apart
// from the program so that the fuzz target runs the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/image_control.h"
#include "frontend/xml_text.h"

// "-2147483648": a coordinate's longest decimal form, sign included, and the
// NUL, so that every coordinate is written and compared whole.
constexpr size_t kSpotCoordinateSize = 12;

// The success body: 109 fixed characters and any temperature field the value
// can carry, escaped ("&amp;" for each character at worst), so a reading is
// never cut.
constexpr size_t kSpotBodySize = 109 + xml_escaped_size(kImageControlValueSize - 1);

// Finds the spot entry "X<temperature field>,(<x>,<y>)" for the point whose
// decimal texts are x_text and y_text in `value` (cut in place) and writes the
// success body with its reading into `body`. 1 when it did; 0 when the value
// holds no entry for that point, lacks the entry's "X", a comma or the ")",
// or holds bytes a document cannot carry; -1 when the body cannot be made.
int32_t spot_body(char *value, const char *x_text, const char *y_text,
                  char (&body)[kSpotBodySize]);
