// A CGI request as the fuzz targets feed it to libquillet: the four
// variables the library reads and the bytes on standard input.
//
// Input layout: four lines, then the body. The lines are REQUEST_METHOD,
// QUERY_STRING, CONTENT_TYPE and CONTENT_LENGTH, in this order; a line that
// begins with a NUL byte leaves its variable unset, and a line the input
// ends before is unset too. Otherwise the variable holds the line up to its
// first NUL, as an environment can carry nothing past one. Everything after
// the fourth line's newline is standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

struct CgiRequest {
  std::optional<std::string> method;
  std::optional<std::string> query;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::string_view body;  // points into the input
};

CgiRequest decode_request(const uint8_t *data, size_t size);

// Sets the environment and standard input so that the next capture sees
// `request`. Standard input is a memory file: its position afterwards tells
// how much of the body was read.
void present_request(const CgiRequest &request);

// Bytes of standard input read since present_request.
size_t stdin_consumed();

// Presents `request`, runs `parse` (a family's parser) with its output
// caught, and checks what every parse must give: 0 with nothing written, or
// -1 with one complete GeneralError response whose root is `root`; either
// way the capture is released afterwards. Returns the parser's result.
int32_t run_parser(const CgiRequest &request, std::string_view root,
                   const std::function<int32_t()> &parse);

// A field of a parsed request record, and the request types (bit n: type
// n; bit 31: every type from 31 on) for which the parser may write it.
struct RecordField {
  size_t offset;
  size_t size;
  uint32_t types;
};
#define FUZZ_RECORD_FIELD(record, name, types) \
  ::fuzz::RecordField { offsetof(record, name), sizeof(record::name), types }

// Checks that every byte of `record` outside the fields its request type
// may write still holds the canary the record was filled with.
void expect_untouched(const void *record, size_t size, uint8_t canary, uint32_t type,
                      std::span<const RecordField> fields);

}  // namespace fuzz
