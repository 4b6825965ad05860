// Capture, schema negotiation and parameter conversions shared by both parsers.
#include "request_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "frontend/quillet.h"

namespace request_fields {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a number at *cursor as "%d" does: white space skipped, an optional
// sign, then decimal digits. A number past the 32-bit range becomes the
// nearest bound, so that it fails every range check instead of wrapping onto
// a valid value (4294967296 is not 0). On success *cursor is moved past the
// digits; -1, and nothing moved or written, when there are none.
int32_t scan_int(const char **cursor, int32_t *out) {
  const char *p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!is_digit(*p)) return -1;
  // The magnitude stops growing one past the largest bound's; the remaining
  // digits are still part of the number.
  constexpr int64_t kCeiling = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; is_digit(*p); ++p) {
    magnitude = std::min(magnitude * 10 + (*p - '0'), kCeiling);
  }
  *out = static_cast<int32_t>(negative ? -magnitude : std::min(magnitude, kCeiling - 1));
  *cursor = p;
  return 0;
}

}  // namespace

int32_t convert_int(const char *text, int32_t *out) { return scan_int(&text, out); }

int32_t convert_float(const char *text, float *out) {
  float value;
  if (sscanf(text, "%e", &value) != 1) return -1;
  *out = value;
  return 0;
}

int32_t convert_int_pair(const char *text, int32_t *a, int32_t *b) {
  int32_t first, second;
  // The comma follows the first number at once; white space may come after it.
  if (scan_int(&text, &first) != 0 || *text != ',') return -1;
  ++text;
  if (scan_int(&text, &second) != 0) return -1;
  *a = first;
  *b = second;
  return 0;
}

int32_t convert_word(const char *text, char *out, size_t size) {
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  size_t length = 0;
  while (text[length] != '\0' && !isspace(static_cast<unsigned char>(text[length]))) ++length;
  if (length == 0 || length >= size) return -1;
  memcpy(out, text, length);
  out[length] = '\0';
  return 0;
}

const char *read_int(const char *param, int32_t *out, const char *missing, const char *malformed) {
  const char *value = CGI_get_value(param);
  if (value == nullptr) return missing;
  return convert_int(value, out) == 0 ? nullptr : malformed;
}

const char *read_word(const char *param, char *out, size_t size, const char *missing,
                      const char *malformed) {
  const char *value = CGI_get_value(param);
  if (value == nullptr) return missing;
  return convert_word(value, out, size) == 0 ? nullptr : malformed;
}

int32_t capture_request() {
  if (CGI_save_env() == 0) return 0;
  send_error("Error parsing request string.", default_schema_version());
  return -1;
}

int32_t negotiate_schema_version(SchemaVersion *version) {
  const char *value = CGI_get_value("schemaversion");
  if (value == nullptr) {
    *version = default_schema_version();
    return 0;
  }
  int32_t major;
  if (convert_int(value, &major) != 0) {
    send_error("Error parsing schemaversion.", default_schema_version());
    return -1;
  }
  if (find_schema_version(major, version) != 0) {
    send_schema_version_error("Illegal schemaversion.", default_schema_version());
    return -1;
  }
  return 0;
}

int32_t fail(const char *description, SchemaVersion version) {
  send_error(description, version);
  CGI_cleanup();
  return -1;
}

}  // namespace request_fields
