// Runs a request parser in this process on a GET request fed through
// libquillet, capturing what it writes and how it uses the library.
#pragma once

#include <gtest/gtest.h>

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
