// What both request parsers share: the road every parse takes (capture,
// schema negotiation, the parameters, release), the conversions of single
// parameters, and tables of parameters read in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frontend/envelope.h"
#include "frontend/quillet.h"

namespace request_fields {

// Each conversion converts as the matching scanf conversion does (leading
// white space skipped, trailing text ignored) and returns 0, or -1 when the
// text yields no value. Nothing is written on failure. The integer ones turn
// a number beyond the 32-bit range into the nearest bound instead of
// wrapping it.
int32_t convert_int(const char *text, int32_t *out);                // "%d"
int32_t convert_float(const char *text, float *out);                // "%e"
int32_t convert_int_pair(const char *text, int32_t *a, int32_t *b);  // "%d,%d"
// "%s" into a field of `size` bytes; a word that does not fit is refused
// rather than cut, so a stored word is always the word the client sent.
int32_t convert_word(const char *text, char *out, size_t size);

// Looks up `param` and converts it; nullptr on success, else the description
// to answer with: `missing` when the request lacks it, `malformed` when it
// does not convert.
const char *read_int(const char *param, int32_t *out, const char *missing, const char *malformed);
const char *read_word(const char *param, char *out, size_t size, const char *missing,
                      const char *malformed);

// Captures the request; on failure answers "Error parsing request string."
// (default version) and returns -1. The capture is then not to be released.
int32_t capture_request();

// Reads "schemaversion" into *version (the default when absent). On failure
// it has answered (default version) and returns -1; the caller releases.
int32_t negotiate_schema_version(SchemaVersion *version);

// Answers `description` with `version`, releases the capture, returns -1.
int32_t fail(const char *description, SchemaVersion version);

// One parameter of a table: a "%d" number into `number`, or a "%s" word into
// the field `word` returns; `missing` and `malformed` as for read_int.
template <typename Request>
struct Field {
  const char *param;
  const char *missing;
  const char *malformed;
  int32_t Request::*number;
  std::span<char> (*word)(Request *);
};

// The word field `Member` of a request, for Field::word.
template <auto Member, typename Request>
std::span<char> word_of(Request *request) {
  return request->*Member;
}

template <typename Request>
const char *read_field(Request *request, const Field<Request> &field) {
  if (field.number != nullptr) {
    return read_int(field.param, &(request->*field.number), field.missing, field.malformed);
  }
  const std::span<char> word = field.word(request);
  return read_word(field.param, word.data(), word.size(), field.missing, field.malformed);
}

// Reads the fields in table order; null, or the description of the first
// that failed (the later ones are not read).
template <typename Request, size_t N>
const char *read_fields(Request *request, const Field<Request> (&fields)[N]) {
  for (const Field<Request> &field : fields) {
    if (const char *failure = read_field(request, field)) return failure;
  }
  return nullptr;
}

// The road of both parsers: fixes the response flavour and captures the
// request; then, when `reads_parameters`, negotiates the schema version into
// request->schema_version and runs `read_parameters` (null, or the
// description to answer with); releases the capture. 0 with nothing written,
// or -1 after a complete error response.
template <typename Request>
int32_t parse_request(ResponseFlavour flavour, Request *request, bool reads_parameters,
                      const char *(*read_parameters)(Request *)) {
  set_response_flavour(flavour);
  if (capture_request() != 0) return -1;
  if (reads_parameters) {
    if (negotiate_schema_version(&request->schema_version) != 0) {
      CGI_cleanup();
      return -1;
    }
    if (const char *failure = read_parameters(request)) {
      return fail(failure, request->schema_version);
    }
  }
  CGI_cleanup();
  return 0;
}

}  // namespace request_fields
