// Bounded formatting and appending into fixed buffers.
#include "frontend/bounded_text.h"

#include <cstdarg>
#include <cstdio>

#include "frontend/xml_text.h"

namespace {

// vsnprintf into out[0, size), checked: the length written, or -1 (and the
// empty text) when the text and its NUL do not fit or the format fails.
int32_t format_into(char *out, size_t size, const char *format, va_list args) {
  if (size == 0) return -1;
  const int n = vsnprintf(out, size, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    out[0] = '\0';
    return -1;
  }
  return n;
}

}  // namespace

int32_t format_text(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = format_into(out, size, format, args);
  va_end(args);
  return n < 0 ? -1 : 0;
}

TextBuilder::TextBuilder(char *buffer, size_t size) : buffer_(buffer), size_(size) {
  if (size_ == 0) {
    overflowed_ = true;
  } else {
    buffer_[0] = '\0';
  }
}

bool TextBuilder::append(const char *format, ...) {
  if (overflowed_) return false;
  va_list args;
  va_start(args, format);
  // used_ < size_ holds throughout: the NUL always has its byte.
  const int32_t n = format_into(buffer_ + used_, size_ - used_, format, args);
  va_end(args);
  if (n < 0) {
    overflowed_ = true;
    return false;
  }
  used_ += static_cast<size_t>(n);
  return true;
}

bool TextBuilder::append_escaped(std::string_view text) {
  if (overflowed_) return false;
  const int32_t n = xml_escape(text, buffer_ + used_, size_ - used_);
  if (n < 0) {
    overflowed_ = true;
    return false;
  }
  used_ += static_cast<size_t>(n);
  return true;
}
