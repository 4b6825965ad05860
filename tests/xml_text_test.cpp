// Which outside texts a document can carry, and their escaping into bounded
// buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cgi_run.h"
#include "frontend/xml_text.h"

using namespace cgi_test;

namespace {

using namespace std::string_literals;

struct CarryRow {
  int line;
  std::string text;
  bool carried;
};

const CarryRow kCarryRows[] = {
    {__LINE__, "", true},
    {__LINE__, "23.4", true},
    {__LINE__, "\t\n\r", true},  // the three control characters XML allows
    {__LINE__, "a\0b"s, false},
    {__LINE__, "\x01", false},
    {__LINE__, "\x1f", false},
    {__LINE__, "\x7f", true},      // DEL is allowed, if discouraged
    {__LINE__, "\xc2\x85", true},  // so is U+0085
    {__LINE__, "X\xc2\xb0" "23.4", true},
    {__LINE__, "\xb0", false},               // a continuation byte without a lead
    {__LINE__, "\xc2", false},               // a sequence cut short
    {__LINE__, "\xe2\x82", false},
    {__LINE__, "\xc2" "A", false},           // a lead byte followed by an ASCII one
    {__LINE__, "\xc0\xaf", false},           // "/" in a longer form than needed
    {__LINE__, "\xe0\x80\xaf", false},
    {__LINE__, "\xf0\x80\x80\xaf", false},
    {__LINE__, "\xdf\xbf", true},            // U+07FF, the last two-byte character
    {__LINE__, "\xe0\xa0\x80", true},        // U+0800, the first three-byte one
    {__LINE__, "\xed\x9f\xbf", true},        // U+D7FF
    {__LINE__, "\xed\xa0\x80", false},       // U+D800, a surrogate
    {__LINE__, "\xed\xbf\xbf", false},       // U+DFFF
    {__LINE__, "\xee\x80\x80", true},        // U+E000
    {__LINE__, "\xef\xbf\xbd", true},        // U+FFFD
    {__LINE__, "\xef\xbf\xbe", false},       // U+FFFE
    {__LINE__, "\xef\xbf\xbf", false},       // U+FFFF
    {__LINE__, "\xf0\x90\x80\x80", true},    // U+10000
    {__LINE__, "\xf4\x8f\xbf\xbf", true},    // U+10FFFF
    {__LINE__, "\xf4\x90\x80\x80", false},   // past U+10FFFF
    {__LINE__, "\xf8\x88\x80\x80\x80", false},  // five-byte forms do not exist
    {__LINE__, "\xfe", false},
    {__LINE__, "\xff", false},
};

// The element a text becomes, as a whole document.
std::string element_of(const std::string &escaped) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>" + escaped + "</a>";
}

std::string escaped(const std::string &text) {
  std::string out(xml_escaped_size(text.size()), '\x55');
  const int32_t n = xml_escape(text, out.data(), out.size());
  if (n < 0) return "<does not fit>";
  return out.substr(0, static_cast<size_t>(n));
}

TEST(XmlText, CarriesWhatXmlAllows) {
  for (const CarryRow &row : kCarryRows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(xml_can_carry(row.text), row.carried);
  }
}

// xmllint is the judge: a text passes exactly when its escaped element is a
// well-formed document. Every single byte, the rows above and the texts made
// of their pieces.
TEST(XmlText, AgreesWithAnXmlParser) {
  std::vector<std::string> texts;
  for (int byte = 0; byte < 256; ++byte) texts.push_back(std::string(1, static_cast<char>(byte)));
  for (const CarryRow &row : kCarryRows) {
    texts.push_back(row.text);
    texts.push_back("1&<" + row.text + ">]]>");
  }
  for (const std::string &text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string problems = well_formed_problems(element_of(escaped(text)));
    EXPECT_EQ(xml_can_carry(text), problems.empty()) << problems;
  }
}

TEST(XmlText, EscapesMarkupOnly) {
  const struct Row {
    int line;
    std::string text;
    std::string escaped;
  } rows[] = {
      {__LINE__, "", ""},
      {__LINE__, "-40", "-40"},  // numbers come out byte for byte
      {__LINE__, "23.4", "23.4"},
      {__LINE__, "1&2", "1&amp;2"},
      {__LINE__, "</Upper><Evil/><Upper>", "&lt;/Upper&gt;&lt;Evil/&gt;&lt;Upper&gt;"},
      {__LINE__, "]]>", "]]&gt;"},
      {__LINE__, "&amp;", "&amp;amp;"},  // an escape in the text is text
      {__LINE__, "\"'%s%n", "\"'%s%n"},  // element content: quotes stay, never a format
      {__LINE__, "X\xc2\xb0<", "X\xc2\xb0&lt;"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(escaped(row.text), row.escaped);
  }
}

// Each text in a buffer of exactly its escaped length and the NUL, and in one
// byte less: the first fits, the second is refused with an empty text, and
// neither writes past its size.
TEST(XmlText, EscapeStaysInsideItsBuffer) {
  const std::string texts[] = {"", "7", "600", "&", "a<b>c", std::string(50, '&')};
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    const size_t needed = escaped(text).size() + 1;
    for (const size_t size : {needed, needed - 1}) {
      SCOPED_TRACE(size);
      std::string buffer(size + 8, '\x55');  // canary bytes past the size
      const int32_t n = xml_escape(text, buffer.data(), size);
      if (size == needed) {
        EXPECT_EQ(n, static_cast<int32_t>(needed - 1));
        EXPECT_EQ(buffer.substr(0, needed), escaped(text) + '\0');
      } else {
        EXPECT_EQ(n, -1);
        if (size > 0) {
          EXPECT_EQ(buffer[0], '\0');
        }
      }
      EXPECT_EQ(buffer.substr(size), std::string(8, '\x55'));
    }
  }
}

TEST(XmlText, WorstCaseSizeHoldsAnyText) {
  static_assert(xml_escaped_size(0) == 1 && xml_escaped_size(255) == 1276);
  for (const char c : {'&', '<', '>', 'a'}) {
    SCOPED_TRACE(c);
    const std::string text(255, c);
    char out[xml_escaped_size(255)];
    EXPECT_GE(xml_escape(text, out, sizeof out), 0);
  }
}

TEST(XmlText, EscapeTextRefusesWhatCannotBeCarried) {
  const struct Row {
    int line;
    std::string text;
    size_t size;
    int32_t result;
    std::string out;
  } rows[] = {
      {__LINE__, "1&2", 8, 7, "1&amp;2"},
      {__LINE__, "1&2", 7, -1, ""},  // fits only without its NUL
      {__LINE__, "X\xb0" "23.4", 64, -1, ""},
      {__LINE__, "23\x01", 64, -1, ""},
      {__LINE__, "23\0.4"s, 64, -1, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(xml_escape_text(row.text, out, row.size), row.result);
    EXPECT_EQ(std::string(out), row.out);
  }
}

}  // namespace
