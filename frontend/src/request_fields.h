// What both request parsers share: capture, schema negotiation and the
// conversions of single parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/envelope.h"

namespace request_fields {

// Each conversion converts as the matching scanf conversion does (leading
// white space skipped, trailing text ignored) and returns 0, or -1 when the
// text yields no value. Nothing is written on failure. The integer ones turn
// a number beyond the 32-bit range into the nearest bound instead of
// wrapping it.
int32_t convert_int(const char *text, int32_t *out);                // "%d"
int32_t convert_float(const char *text, float *out);                // "%e"
int32_t convert_int_pair(const char *text, int32_t *a, int32_t *b);  // "%d,%d"
// "%s" into a field of `size` bytes; a word that does not fit is refused
// rather than cut, so a stored word is always the word the client sent.
int32_t convert_word(const char *text, char *out, size_t size);

// Looks up `param` and converts it; nullptr on success, else the description
// to answer with: `missing` when the request lacks it, `malformed` when it
// does not convert.
const char *read_int(const char *param, int32_t *out, const char *missing, const char *malformed);
const char *read_word(const char *param, char *out, size_t size, const char *missing,
                      const char *malformed);

// Captures the request; on failure answers "Error parsing request string."
// (default version) and returns -1. The capture is then not to be released.
int32_t capture_request();

// Reads "schemaversion" into *version (the default when absent). On failure
// it has answered (default version) and returns -1; the caller releases.
int32_t negotiate_schema_version(SchemaVersion *version);

// Answers `description` with `version`, releases the capture, returns -1.
int32_t fail(const char *description, SchemaVersion version);

}  // namespace request_fields
