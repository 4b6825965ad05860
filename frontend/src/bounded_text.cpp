// The text builder: bounded appends into a fixed buffer.
#include "frontend/bounded_text.h"

#include "frontend/xml_text.h"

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
  const int32_t n = vformat_text(buffer_ + used_, size_ - used_, format, args);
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
