// Runs a request parser in this process on a GET request fed through
// libquillet, capturing what it writes and how it uses the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cgi_run.h"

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

template <typename Request>
ParseOutcome parse_query(int32_t (*parse)(Request *), Request *request, const char *query) {
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("QUERY_STRING", query, 1);
  quillet_calls = {};
  testing::internal::CaptureStdout();
  const int32_t result = parse(request);
  fflush(stdout);
  return {result, testing::internal::GetCapturedStdout()};
}

// The parse failed with exactly this one error document, released the capture
// once after writing it, and the document is valid.
inline void expect_parse_error(const ParseOutcome &outcome, cgi_test::Family family, int code,
                               const std::string &description) {
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(outcome.out, cgi_test::general_error(family, code, description));
  EXPECT_EQ(quillet_calls.cleanup, 1);
  EXPECT_EQ(quillet_calls.written_before_cleanup, static_cast<long>(outcome.out.size()));
  EXPECT_EQ(cgi_test::schema_problems(outcome.out, family), "");
}

// The parse succeeded silently and released the capture once.
inline void expect_parse_ok(const ParseOutcome &outcome) {
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(quillet_calls.cleanup, 1);
}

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
    {__LINE__, "2147483648", kIntMax},
    {__LINE__, "-2147483648", kIntMin},
    {__LINE__, "-2147483649", kIntMin},
    {__LINE__, "4294967296", kIntMax},   // would wrap to 0
    {__LINE__, "4294967297", kIntMax},   // to 1
    {__LINE__, "4294967298", kIntMax},   // to 2
    {__LINE__, "-4294967294", kIntMin},  // to 2
    {__LINE__, "-4294967295", kIntMin},  // to 1
    {__LINE__, "4294967896", kIntMax},   // to 600
    {__LINE__, "18446744073709551617", kIntMax},  // to 1 even in 64 bits
    {__LINE__, "99999999999999999999999999999999999999", kIntMax},
    {__LINE__, "-99999999999999999999999999999999999999", kIntMin},
    {__LINE__, "%20%2B4294967297abc", kIntMax},  // white space, sign and trailing text as ever
    {__LINE__, "0000000000000000000000000002147483647", kIntMax},  // leading zeros count for nothing
    {__LINE__, "-000000000000000000000000000000000001", -1},
};
