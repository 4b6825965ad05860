// What every fuzz target shares: code run with its standard output and
// standard error caught in memory, the check of a CGI response, and a loud
// failure that libFuzzer records as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

namespace fuzz {

// Runs `call` with descriptors 1 and 2 caught, and returns what it wrote to
// standard output. Anything written to standard error is a finding.
void begin_capture();
std::string end_capture();
template <typename Call>
std::string captured(Call &&call) {
  begin_capture();
  call();
  return end_capture();
}

// Reports a broken expectation on the real standard error, the input's
// context included, and aborts: libFuzzer keeps the input as a reproducer.
[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define FUZZ_CHECK(condition, ...)                                    \
  do {                                                                \
    if (!(condition)) ::fuzz::fail("check failed: " #condition ": " __VA_ARGS__); \
  } while (0)

// A new empty folder under /tmp for this process, removed with the files in
// it when the process exits.
std::string temporary_folder(const char *prefix);

// A copy of `bytes` safe to print: printable ASCII as is, the rest escaped.
std::string printable(std::string_view bytes);

// `text` as a parser hands it back from element content: CR LF and CR
// become LF.
std::string as_parsed(std::string_view text);

// What a complete response held.
struct Response {
  std::string body;  // name of the root's first child element
  // The text content (as the parser decodes it) of the first element of
  // each name asked for, in the order asked; empty when there is none.
  std::vector<std::string> texts;
};

// `out` must be exactly one complete response: the CGI header, then a
// document libxml2 parses as well-formed, whose root element is `root`, and
// the final CR LF. Anything else is a finding.
Response expect_response(std::string_view out, std::string_view root,
                         std::initializer_list<const char *> elements = {});
// `out` must be empty.
void expect_nothing(std::string_view out);

}  // namespace fuzz
