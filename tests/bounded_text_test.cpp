// Formatting and building texts in fixed buffers: whole or refused, never cut,
// never past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/bounded_text.h"

namespace {

constexpr char kCanary = '#';
// Room for the buffer under test and canary bytes behind it.
constexpr size_t kArena = 64;

struct FormatRow {
  int line;
  size_t size;
  int value;
  int32_t result;
  std::string text;  // what the buffer holds afterwards
};

// "n=<value>" into buffers around the text's length: it fits only with its NUL.
const FormatRow kFormatRows[] = {
    {__LINE__, 8, 12345, 0, "n=12345"},   // exactly the text and its NUL
    {__LINE__, 7, 12345, -1, ""},         // one byte short: refused, not cut to "n=1234"
    {__LINE__, 1, 1, -1, ""},             // room for the NUL alone
    {__LINE__, 32, -2147483647 - 1, 0, "n=-2147483648"},
};

TEST(BoundedText, FormatIsWholeOrEmptyAndStaysInItsBuffer) {
  for (const FormatRow &row : kFormatRows) {
    SCOPED_TRACE(row.line);
    char arena[kArena];
    memset(arena, kCanary, sizeof arena);
    EXPECT_EQ(format_text(arena, row.size, "n=%d", row.value), row.result);
    EXPECT_EQ(std::string(arena), row.text);
    for (size_t i = row.size; i < sizeof arena; ++i) ASSERT_EQ(arena[i], kCanary) << i;
  }
}

TEST(BoundedText, FormatIntoNoBufferWritesNothing) {
  char arena[4];
  memset(arena, kCanary, sizeof arena);
  EXPECT_EQ(format_text(arena, 0, "%s", "x"), -1);
  EXPECT_EQ(arena[0], kCanary);
}

TEST(BoundedText, BuilderAppendsWholePiecesUntilOnePassesTheEnd) {
  char arena[kArena];
  memset(arena, kCanary, sizeof arena);
  constexpr size_t kSize = 12;
  TextBuilder text(arena, kSize);
  EXPECT_TRUE(text.append("%s", "<a>"));
  EXPECT_TRUE(text.append("%d", 1234));
  EXPECT_EQ(std::string(arena), "<a>1234");
  // 7 used: "</a>x" needs 5 more and the NUL, one byte too many.
  EXPECT_FALSE(text.append("%s", "</a>x"));
  EXPECT_FALSE(text.fits());
  // A later piece that would fit is not added either: the text stays the
  // pieces before the failed one.
  EXPECT_FALSE(text.append("%s", "b"));
  EXPECT_FALSE(text.append_escaped("c"));
  EXPECT_EQ(std::string(arena), "<a>1234");
  EXPECT_EQ(text.length(), 7u);
  for (size_t i = kSize; i < sizeof arena; ++i) ASSERT_EQ(arena[i], kCanary) << i;
}

TEST(BoundedText, BuilderFillsItsBufferExactly) {
  char buffer[8];
  TextBuilder text(buffer);
  EXPECT_TRUE(text.append("%s", "abc"));
  EXPECT_FALSE(text.append_escaped("a&"));  // "a&amp;" needs 6 more and the NUL
  EXPECT_FALSE(text.fits());
  EXPECT_EQ(std::string(buffer), "abc");

  TextBuilder exact(buffer);
  EXPECT_TRUE(exact.append("%s", "ab"));
  EXPECT_TRUE(exact.append_escaped("<"));  // "&lt;": 2 + 4 and the NUL is 7
  EXPECT_TRUE(exact.append("%c", 'x'));    // the eighth byte is the NUL
  EXPECT_TRUE(exact.fits());
  EXPECT_EQ(std::string(buffer), "ab&lt;x");
  EXPECT_EQ(exact.length(), 7u);
}

TEST(BoundedText, BuilderEscapesOutsideTextAsCharacterData) {
  char buffer[64];
  TextBuilder text(buffer);
  text.append("%s", "<T>");
  text.append_escaped("a<b>&\"c'");
  text.append("%s", "</T>");
  EXPECT_TRUE(text.fits());
  EXPECT_EQ(std::string(buffer), "<T>a&lt;b&gt;&amp;\"c'</T>");
}

TEST(BoundedText, BuilderWithoutRoomHasOverflowedFromTheStart) {
  char arena[4];
  memset(arena, kCanary, sizeof arena);
  TextBuilder text(arena, 0);
  EXPECT_FALSE(text.fits());
  EXPECT_FALSE(text.append("%s", ""));
  EXPECT_EQ(arena[0], kCanary);
}

}  // namespace
