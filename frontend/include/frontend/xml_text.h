// Texts from outside the program (the image-control service, the parameter
// store) on their way into a response document: checked that XML 1.0 can
// carry them, and escaped so that they stay character data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bytes a buffer needs for `length` bytes of text once escaped, whatever they
// are, and the NUL: each byte may become "&amp;", the longest escape.
constexpr size_t xml_escaped_size(size_t length) { return length * 5 + 1; }

// True when `text` is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF) of characters XML 1.0 allows: no control character other
// than tab, LF and CR, neither U+FFFE nor U+FFFF. The empty text passes.
bool xml_can_carry(std::string_view text);

// Writes `text` with "&", "<" and ">" replaced by "&amp;", "&lt;" and "&gt;",
// and a NUL, into out[0, size). Returns the escaped length, or -1 when that
// and the NUL do not fit; `out` then holds the empty text (when size > 0).
// Nothing is written at or past out[size]. Other bytes are copied unchanged:
// the text is element content, where quotes need no escape.
int32_t xml_escape(std::string_view text, char *out, size_t size);

// xml_can_carry and xml_escape in one: -1, with `out` empty, when the text
// cannot be carried or does not fit; the escaped length otherwise.
int32_t xml_escape_text(std::string_view text, char *out, size_t size);
