// Runs a request parser in this process on a request fed through libquillet,
// capturing what it writes and how it uses the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cgi_run.h"
#include "frontend/isotherm_request.h"
#include "frontend/temperature_request.h"

// Counted through the linker's --wrap of the library's entry points.
struct QuilletCalls {
  int save_env = 0;
  int cleanup = 0;
  long written_before_cleanup = -1;  // bytes of standard output at CGI_cleanup
};
extern QuilletCalls quillet_calls;

struct ParseOutcome {
  int32_t result;
  std::string out;
};

// Runs parse(request) with standard output sent to a memory file of its own,
// after resetting quillet_calls. A failed redirection fails the test and
// gives the result INT32_MIN.
ParseOutcome capture_parse(int32_t (*parse)(void *), void *request);

// The parser and response family of each request record.
template <typename Request>
struct ParserOf;
template <>
struct ParserOf<TemperatureRequest> {
  static int32_t parse(void *request) {
    return parse_temperature_request(static_cast<TemperatureRequest *>(request));
  }
  static constexpr cgi_test::Family family = cgi_test::Family::Temperature;
};
template <>
struct ParserOf<IsothermRequest> {
  static int32_t parse(void *request) {
    return parse_isotherm_request(static_cast<IsothermRequest *>(request));
  }
  static constexpr cgi_test::Family family = cgi_test::Family::Isotherm;
};

// The tests of one family's parser: each parse fills a fresh record with
// canary bytes, sets its type and parses one GET request into it.
template <typename Request>
class ParserTest : public ::testing::Test {
 protected:
  static constexpr unsigned char kCanary = 0xA5;
  static constexpr cgi_test::Family kFamily = ParserOf<Request>::family;

  struct Parsed {
    Request request;
    ParseOutcome outcome;
  };

  static Parsed parse(uint32_t type, const std::string &query) {
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    Parsed p;
    memset(&p.request, kCanary, sizeof p.request);
    p.request.type = static_cast<decltype(p.request.type)>(type);
    p.outcome = capture_parse(ParserOf<Request>::parse, &p.request);
    return p;
  }

  // The parse failed with exactly this one error document, released the
  // capture once after writing it, and the document is valid.
  static void expect_error(const Parsed &p, int code, const std::string &description) {
    EXPECT_EQ(p.outcome.result, -1);
    EXPECT_EQ(p.outcome.out, cgi_test::general_error(kFamily, code, description));
    EXPECT_EQ(quillet_calls.cleanup, 1);
    EXPECT_EQ(quillet_calls.written_before_cleanup, static_cast<long>(p.outcome.out.size()));
    EXPECT_EQ(cgi_test::schema_problems(p.outcome.out, kFamily), "");
  }

  // The parse succeeded silently and released the capture once.
  static void expect_ok(const Parsed &p) {
    EXPECT_EQ(p.outcome.result, 0);
    EXPECT_EQ(p.outcome.out, "");
    EXPECT_EQ(quillet_calls.cleanup, 1);
  }

  // Not even the schema version was written.
  static void expect_version_untouched(const Parsed &p) {
    unsigned char untouched[sizeof(SchemaVersion)];
    memset(untouched, kCanary, sizeof untouched);
    EXPECT_EQ(memcmp(&p.request.schema_version, untouched, sizeof untouched), 0);
  }

  // A request libquillet cannot capture (no REQUEST_METHOD) is answered with
  // code 10 and never released.
  static void expect_failed_capture_answered(uint32_t type) {
    unsetenv("REQUEST_METHOD");
    Request request;
    request.type = static_cast<decltype(request.type)>(type);
    const ParseOutcome outcome = capture_parse(ParserOf<Request>::parse, &request);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, cgi_test::general_error(kFamily, 10, "Error parsing request string."));
    EXPECT_EQ(quillet_calls.save_env, 1);
    EXPECT_EQ(quillet_calls.cleanup, 0);
  }
};

// "%d" parameters just inside and just outside the 32-bit range, encoded as
// a query carries them, and what their conversion yields: the number inside
// the range, the nearest bound outside it, never a wrapped value.
struct IntRangeRow {
  int line;
  const char *text;
  int32_t value;
};
inline constexpr int32_t kIntMin = INT32_MIN;
inline constexpr int32_t kIntMax = INT32_MAX;
inline const IntRangeRow kIntRangeRows[] = {
    {__LINE__, "1", 1},
    {__LINE__, "-1", -1},
    {__LINE__, "2147483647", kIntMax},
    {__LINE__, "2147483648", kIntMax},   // "%d" would read INT32_MIN
    {__LINE__, "-2147483648", kIntMin},
    {__LINE__, "-2147483649", kIntMin},
    {__LINE__, "4294967296", kIntMax},   // would wrap to 0
    {__LINE__, "4294967297", kIntMax},   // to 1
    {__LINE__, "4294967298", kIntMax},   // to 2
    {__LINE__, "-4294967294", kIntMin},  // to 2
    {__LINE__, "-4294967295", kIntMin},  // to 1
    {__LINE__, "4294967896", kIntMax},   // to 600
    {__LINE__, "18446744073709551617", kIntMax},  // to 1 even in 64 bits
    {__LINE__, "99999999999999999999999999999999999999", kIntMax},   // to -1
    {__LINE__, "-99999999999999999999999999999999999999", kIntMin},  // to 0
    {__LINE__, "%20%2B4294967297abc", kIntMax},  // white space, sign and trailing text as ever
    {__LINE__, "0000000000000000000000000002147483647", kIntMax},  // leading zeros count for nothing
    {__LINE__, "-000000000000000000000000000000000001", -1},
};
