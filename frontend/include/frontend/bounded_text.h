// Texts written into fixed buffers: every write bounded by the buffer's size
// and checked, so that a text is either whole or reported as not fitting,
// never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Formats into out[0, size) as snprintf does. 0 when the whole text and its
// NUL fit; -1 when they do not or the format fails, and `out` then holds the
// empty text (when size > 0).
int32_t format_text(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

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
