// Runs a request parser in this process on a GET request fed through
// libquillet, capturing what it writes and how it uses the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
