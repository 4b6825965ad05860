// libquillet: captures a CGI request's parameters from QUERY_STRING and, for
// POST, from a form-encoded body, and answers lookups by name.
//
// Everything lives in static buffers sized by the input cap, so a request
// costs no heap and memory stays bounded whatever the client sends.
#include "frontend/quillet.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Largest QUERY_STRING, and separately largest body, that a capture accepts.
constexpr size_t kInputCap = 4096;

// Decoded parameters, packed as "name\0value\0" pairs in request order (query
// string first, then body). A segment of n raw bytes takes at most n + 2 bytes
// here ("a" becomes "a\0\0"), so twice the raw input plus slack always fits.
char pairs[4 * kInputCap + 8];
size_t pairs_length = 0;
bool captured = false;

char body[kInputCap];

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes text[0, length) ("+" is a space, "%XX" a byte) onto the end of
// `pairs`, followed by a NUL. -1 on a malformed escape or a NUL, raw or
// escaped: no C string could carry it, and a raw one would end the pair early
// (its rest read as the next name or value).
int append_decoded(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (i + 2 >= length) return -1;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return -1;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return -1;
    pairs[pairs_length++] = c;
  }
  pairs[pairs_length++] = '\0';
  return 0;
}

// Splits "a=1&b&c=3" into pairs; a name without "=" has the empty value, and
// empty segments ("&&", "=x") carry no parameter.
int append_parameters(const char *text, size_t length) {
  size_t start = 0;
  while (start <= length) {
    const char *segment = text + start;
    const char *amp = static_cast<const char *>(memchr(segment, '&', length - start));
    const size_t segment_length = amp ? static_cast<size_t>(amp - segment) : length - start;
    const char *equals = static_cast<const char *>(memchr(segment, '=', segment_length));
    const size_t name_length = equals ? static_cast<size_t>(equals - segment) : segment_length;
    if (segment_length > 0) {
      const size_t mark = pairs_length;
      if (append_decoded(segment, name_length) != 0) return -1;
      const size_t value_offset = equals ? name_length + 1 : segment_length;
      if (append_decoded(segment + value_offset, segment_length - value_offset) != 0) return -1;
      if (name_length == 0) pairs_length = mark;  // "=x" names nothing: checked, then dropped
    }
    start += segment_length + 1;
  }
  return 0;
}

bool is_form_content_type(const char *type) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  if (type == nullptr || strncasecmp(type, kForm.data(), kForm.size()) != 0) return false;
  const char *rest = type + kForm.size();
  while (*rest == ' ' || *rest == '\t') ++rest;
  return *rest == '\0' || *rest == ';';  // parameters such as charset are allowed
}

// CONTENT_LENGTH as a plain decimal number no larger than the cap; -1 otherwise.
long parse_content_length(const char *text) {
  if (text == nullptr || *text == '\0') return -1;
  long value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > static_cast<long>(kInputCap)) return -1;
  }
  return value;
}

// Reads exactly `length` bytes of standard input; -1 when it ends sooner.
int read_body(size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = read(STDIN_FILENO, body + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int capture() {
  const char *method = getenv("REQUEST_METHOD");
  if (method == nullptr) return -1;
  const bool post = strcmp(method, "POST") == 0;
  if (!post && strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) return -1;

  const char *query = getenv("QUERY_STRING");
  const size_t query_length = query ? strlen(query) : 0;
  if (query_length > kInputCap) return -1;
  if (query_length > 0 && append_parameters(query, query_length) != 0) return -1;

  if (post) {
    const long length = parse_content_length(getenv("CONTENT_LENGTH"));
    if (length < 0) return -1;
    if (length > 0) {
      if (!is_form_content_type(getenv("CONTENT_TYPE"))) return -1;
      if (read_body(static_cast<size_t>(length)) != 0) return -1;
      if (append_parameters(body, static_cast<size_t>(length)) != 0) return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" int CGI_save_env(void) {
  pairs_length = 0;
  captured = capture() == 0;
  if (!captured) pairs_length = 0;
  return captured ? 0 : -1;
}

extern "C" const char *CGI_get_value(const char *name) {
  if (!captured || name == nullptr) return nullptr;
  // Pairs are in request order, so of a repeated name the first wins.
  for (size_t at = 0; at < pairs_length;) {
    const char *pair_name = pairs + at;
    const size_t name_length = strlen(pair_name);
    const char *value = pair_name + name_length + 1;
    if (strcmp(pair_name, name) == 0) return value;
    at += name_length + 1 + strlen(value) + 1;
  }
  return nullptr;
}

extern "C" void CGI_cleanup(void) {
  captured = false;
  pairs_length = 0;
}
