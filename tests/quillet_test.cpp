// libquillet: parameter decoding, lookups and every capture failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frontend/quillet.h"

namespace {

using namespace std::string_literals;
using Lookup = std::pair<std::string, std::optional<std::string>>;  // name, value or absent

// Each test starts with none of the four CGI variables set and with standard input saved; TearDown
// always calls CGI_cleanup, so a capture left behind by a failed assertion cannot reach the next
// test, and then puts the saved standard input back.
class Quillet : public testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "CONTENT_TYPE"}) {
      unsetenv(name);
    }
    saved_stdin_ = dup(STDIN_FILENO);
  }
  void TearDown() override {
    CGI_cleanup();
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
  }

  // Standard input holds `bytes`; returns the descriptor to inspect what is left.
  void set_stdin(const std::string &bytes) {
    // mkstemp replaces the XXXXXX with a unique name, and unlinking it at once leaves the open
    // descriptor as the only reference, so nothing stays in /tmp.
    char path[] = "/tmp/quillet-stdin-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write left the offset at the end, and dup2 shares that offset, so without this rewind
    // the library would read nothing and a test could not read what is left.
    lseek(fd, 0, SEEK_SET);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }

  // A null type leaves CONTENT_TYPE unset only because SetUp cleared it; the length is taken as
  // text so that it can be given exactly as it would arrive.
  void post(const std::string &body, const std::string &length, const char *type) {
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_LENGTH", length.c_str(), 1);
    if (type) setenv("CONTENT_TYPE", type, 1);
    set_stdin(body);
  }

  // A nullopt value means the lookup must give null, which differs from the empty string that a
  // name without "=" yields; on a null value ASSERT_NE returns from this helper only, and the loop
  // does not go on.
  static void expect_lookups(const std::vector<Lookup> &lookups) {
    for (const auto &[name, expected] : lookups) {
      SCOPED_TRACE(name);
      const char *value = CGI_get_value(name.c_str());
      if (!expected) {
        EXPECT_EQ(value, nullptr);
      } else {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), *expected);
      }
    }
  }

 private:
  int saved_stdin_ = -1;
};

TEST_F(Quillet, DecodesQueryString) {
  struct Row {
    int line;
    std::string query;
    std::vector<Lookup> lookups;
  } rows[] = {
      {__LINE__, "a=1&b=2", {{"a", "1"}, {"b", "2"}, {"c", std::nullopt}}},
      {__LINE__, "name=hot+spot%21", {{"name", "hot spot!"}}},
      {__LINE__, "x=%2B%3d%26", {{"x", "+=&"}}},  // escaped separators are data
      {__LINE__, "a=1&a=2", {{"a", "1"}}},         // first of a repeated name wins
      {__LINE__, "A=1&a=2", {{"a", "2"}, {"A", "1"}}},  // names are case-sensitive
      {__LINE__, "flag&b=", {{"flag", ""}, {"b", ""}}},  // no "=": the empty value
      {__LINE__, "&&a=1&&=x&", {{"a", "1"}, {"", std::nullopt}}},  // empty segments
      {__LINE__, "a=b=c", {{"a", "b=c"}}},
      {__LINE__, "%61%62=%ff", {{"ab", "\xff"}}},  // names decode too; any byte but NUL
      {__LINE__, "", {{"a", std::nullopt}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", row.query.c_str(), 1);
    ASSERT_EQ(CGI_save_env(), 0);
    expect_lookups(row.lookups);
    CGI_cleanup();
    EXPECT_EQ(CGI_get_value("a"), nullptr);  // nothing survives the cleanup
  }
}

TEST_F(Quillet, MethodsServed) {
  struct Row {
    int line;
    const char *method;
    int result;
  } rows[] = {
      {__LINE__, "GET", 0}, {__LINE__, "HEAD", 0}, {__LINE__, "PUT", -1},
      {__LINE__, "get", -1}, {__LINE__, "", -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    setenv("REQUEST_METHOD", row.method, 1);
    setenv("QUERY_STRING", "a=1", 1);
    // Only whether the result is zero is compared, so any nonzero failure value matches -1.
    EXPECT_EQ(CGI_save_env() == 0 ? 0 : -1, row.result);
    CGI_cleanup();
  }
  // With REQUEST_METHOD unset the capture fails, and lookups still answer null even though
  // QUERY_STRING still holds a=1 from the last row.
  unsetenv("REQUEST_METHOD");
  EXPECT_NE(CGI_save_env(), 0);
  EXPECT_EQ(CGI_get_value("a"), nullptr);
}

TEST_F(Quillet, GetWithoutQueryStringHasNoParameters) {
  setenv("REQUEST_METHOD", "GET", 1);
  ASSERT_EQ(CGI_save_env(), 0);
  EXPECT_EQ(CGI_get_value("a"), nullptr);
}

TEST_F(Quillet, MalformedQueryFailsCapture) {
  // 2 + 4095 = 4097 bytes, against 2 + 4094 = 4096 bytes for at_cap.
  const std::string too_long = "a=" + std::string(4095, 'x');  // one byte over the cap
  const std::string at_cap = "a=" + std::string(4094, 'x');
  struct Row {
    int line;
    std::string query;
    int result;
  } rows[] = {
      {__LINE__, "a=%", -1},       {__LINE__, "a=%4", -1},   {__LINE__, "a=%zz", -1},
      {__LINE__, "a=%4g", -1},     {__LINE__, "%=1", -1},    {__LINE__, "a=%00", -1},
      {__LINE__, "=%zz", -1},  // even a nameless segment must be well formed
      {__LINE__, too_long, -1},    {__LINE__, at_cap, 0},    {__LINE__, "a=%4a", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", row.query.c_str(), 1);
    EXPECT_EQ(CGI_save_env() == 0 ? 0 : -1, row.result);
    if (row.result != 0) {
      EXPECT_EQ(CGI_get_value("a"), nullptr);
    }
    CGI_cleanup();
  }
}

TEST_F(Quillet, PostReadsQueryThenBody) {
  // QUERY_STRING is set before post, so both sources are present: the query's a wins over the
  // body's a, as the first of a repeated name does, and the other names from each source are kept.
  setenv("QUERY_STRING", "a=query&q=1", 1);
  post("a=body&b=x+y", "12", "application/x-www-form-urlencoded");
  ASSERT_EQ(CGI_save_env(), 0);
  expect_lookups({{"a", "query"}, {"q", "1"}, {"b", "x y"}});
}

TEST_F(Quillet, PostReadsExactlyContentLength) {
  // A length of 7 covers exactly "a=1&b=2"; the 8 bytes of TRAILING must stay in standard input,
  // and the charset parameter after the type is accepted.
  post("a=1&b=2TRAILING", "7", "application/x-www-form-urlencoded; charset=UTF-8");
  ASSERT_EQ(CGI_save_env(), 0);
  expect_lookups({{"a", "1"}, {"b", "2"}});
  // Zero-filled with room to spare, so the 8 bytes read form a terminated string for EXPECT_STREQ.
  char rest[16] = {};
  EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest), 8);  // the rest is left unread
  EXPECT_STREQ(rest, "TRAILING");
}

TEST_F(Quillet, PostFailures) {
  // 4097 bytes, one over the 4096-byte cap, sent below with a length that matches it.
  const std::string big(4097, 'x');
  struct Row {
    int line;
    // The body is a std::string so that the "..."s literals keep their NUL bytes, which a plain
    // char pointer would cut off.
    std::string body;
    std::optional<std::string> length;
    const char *type;
    int result;
  } rows[] = {
      {__LINE__, "a=1", std::nullopt, "application/x-www-form-urlencoded", -1},
      {__LINE__, "a=1", "", "application/x-www-form-urlencoded", -1},
      {__LINE__, "a=1", "abc", "application/x-www-form-urlencoded", -1},
      {__LINE__, "a=1", "-3", "application/x-www-form-urlencoded", -1},
      {__LINE__, "a=1", "+3", "application/x-www-form-urlencoded", -1},
      {__LINE__, "a=1", "3", "multipart/form-data; boundary=x", -1},
      {__LINE__, "a=1", "3", "text/plain", -1},
      {__LINE__, "a=1", "3", nullptr, -1},
      {__LINE__, "a=1", "4", "application/x-www-form-urlencoded", -1},  // body too short
      {__LINE__, big, "4097", "application/x-www-form-urlencoded", -1},  // over the cap
      {__LINE__, "a=%zz", "5", "application/x-www-form-urlencoded", -1},
      // A raw NUL anywhere fails as %00 does: it would end a pair early, so
      // that "mode\0enabled" read as mode=enabled, "x=\0id\0" "7" made id 7
      // and "x\0mode=disabled&mode=enabled" hid the mode sent.
      {__LINE__, "mode\0enabled"s, "12", "application/x-www-form-urlencoded", -1},
      {__LINE__, "x=\0id\0" "7"s, "7", "application/x-www-form-urlencoded", -1},
      {__LINE__, "x\0mode=disabled&mode=enabled"s, "28", "application/x-www-form-urlencoded", -1},
      {__LINE__, "a=1&\0"s, "5", "application/x-www-form-urlencoded", -1},
      {__LINE__, "\0"s, "1", "application/x-www-form-urlencoded", -1},
      {__LINE__, "=\0"s, "2", "application/x-www-form-urlencoded", -1},  // even in a nameless segment
      {__LINE__, "a=1", "3", "Application/X-WWW-Form-Urlencoded", 0},
      {__LINE__, "", "0", nullptr, 0},  // an empty body carries nothing, whatever its type
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    // Both variables are unset on every row so that a length or type from one row cannot carry
    // over to a row that omits it.
    unsetenv("CONTENT_LENGTH");
    unsetenv("CONTENT_TYPE");
    setenv("REQUEST_METHOD", "POST", 1);
    if (row.length) setenv("CONTENT_LENGTH", row.length->c_str(), 1);
    if (row.type) setenv("CONTENT_TYPE", row.type, 1);
    set_stdin(row.body);
    EXPECT_EQ(CGI_save_env() == 0 ? 0 : -1, row.result);
    if (row.result != 0) {
      // A failed capture answers no lookup.
      EXPECT_EQ(CGI_get_value("a"), nullptr);
      EXPECT_EQ(CGI_get_value("mode"), nullptr);
    }
    CGI_cleanup();
  }
}

TEST_F(Quillet, ManyShortParametersFit) {
  // The densest input: every byte pair is its own parameter.
  std::string body;
  while (body.size() + 2 <= 4096) body += "a&";
  // The loop adds "a&" while the result still fits: 2048 pairs, exactly 4096 bytes; the query is
  // built the same way, so each source holds 2048 parameters and both must be captured together.
  post(body, std::to_string(body.size()), "application/x-www-form-urlencoded");
  std::string query;
  while (query.size() + 2 <= 4096) query += "b&";
  setenv("QUERY_STRING", query.c_str(), 1);
  ASSERT_EQ(CGI_save_env(), 0);
  // Each parameter is a bare name without "=", so both names look up as empty and c is absent.
  expect_lookups({{"a", ""}, {"b", ""}, {"c", std::nullopt}});
}

}  // namespace
