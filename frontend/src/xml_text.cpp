// Validation and escaping of outside texts for the response documents.
#include "frontend/xml_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The characters XML 1.0 allows: tab, LF, CR, U+0020 to U+D7FF, U+E000 to
// U+FFFD and U+10000 to U+10FFFF.
bool is_xml_char(uint32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;  // surrogates
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// Decodes the character at text[at]: its code point in *c and its length, or
// 0 when the bytes there are not well-formed UTF-8 (a stray continuation
// byte, a cut sequence, a longer form than needed, or past U+10FFFF).
size_t decode(std::string_view text, size_t at, uint32_t *c) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length;
  uint32_t smallest;  // below this the same character has a shorter form
  if (lead < 0x80) {
    *c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, smallest = 0x80, *c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, smallest = 0x800, *c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, smallest = 0x10000, *c = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (next & 0x3F);
  }
  return *c >= smallest ? length : 0;
}

const char *escape_of(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return nullptr;
  }
}

}  // namespace

bool xml_can_carry(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t c = 0;
    const size_t length = decode(text, at, &c);
    if (length == 0 || !is_xml_char(c)) return false;
    at += length;
  }
  return true;
}

int32_t xml_escape(std::string_view text, char *out, size_t size) {
  auto refuse = [&] {
    if (size > 0) out[0] = '\0';
    return -1;
  };
  if (size == 0) return refuse();
  // used < size holds throughout: there is always room for the NUL.
  size_t used = 0;
  for (const char c : text) {
    const char *escape = escape_of(c);
    const size_t length = escape ? strlen(escape) : 1;
    if (length >= size - used) return refuse();
    if (escape) {
      memcpy(out + used, escape, length);
    } else {
      out[used] = c;
    }
    used += length;
  }
  if (used > INT32_MAX) return refuse();
  out[used] = '\0';
  return static_cast<int32_t>(used);
}

int32_t xml_escape_text(std::string_view text, char *out, size_t size) {
  if (!xml_can_carry(text)) {
    if (size > 0) out[0] = '\0';
    return -1;
  }
  return xml_escape(text, out, size);
}
