// Texts written into fixed buffers: every write bounded by the buffer's size
// and checked, so that a text is either whole or reported as not fitting,
// never cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// vsnprintf into out[0, size), checked: the length written, or -1 when the
// text and its NUL do not fit or the format fails, and `out` then holds the
// empty text (when size > 0).
inline int32_t vformat_text(char *out, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
inline int32_t vformat_text(char *out, size_t size, const char *format, va_list args) {
  if (size == 0) return -1;
  const int n = vsnprintf(out, size, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

// Formats into out[0, size) as snprintf does. 0 when the whole text and its
// NUL fit; -1 when they do not or the format fails, and `out` then holds the
// empty text (when size > 0). Inline, so that the platform stand-ins can use
// it without linking the front end.
inline int32_t format_text(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
inline int32_t format_text(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = vformat_text(out, size, format, args);
  va_end(args);
  return n < 0 ? -1 : 0;
}

// Builds one text piece by piece in a fixed buffer. Each append adds its whole
// piece or, when the piece does not fit, nothing; from then on the builder
// has overflowed and adds nothing more. The buffer always holds the pieces
// added so far and a NUL, so a caller may append several pieces and check
// fits() once at the end.
class TextBuilder {
 public:
  TextBuilder(char *buffer, size_t size);
  template <size_t N>
  explicit TextBuilder(char (&buffer)[N]) : TextBuilder(buffer, N) {}
  TextBuilder(const TextBuilder &) = delete;
  TextBuilder &operator=(const TextBuilder &) = delete;

  // Appends formatted text; false when it did not fit (now or before).
  bool append(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Appends text from outside the program as XML character data (see
  // xml_escape); false when the escaped text did not fit (now or before).
  bool append_escaped(std::string_view text);

  bool fits() const { return !overflowed_; }
  size_t length() const { return used_; }

 private:
  char *buffer_;
  size_t size_;
  size_t used_ = 0;
  bool overflowed_ = false;
};
