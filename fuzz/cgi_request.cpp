// Presenting a fuzzed CGI request to libquillet.
#include "cgi_request.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "frontend/quillet.h"
#include "harness.h"

namespace fuzz {

namespace {

constexpr const char *kVariables[] = {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE",
                                      "CONTENT_LENGTH"};

// Sets or removes one variable. setenv would keep a copy of every value it
// was ever given (the C library never frees them), so the entries are our
// own buffers, one per variable, rewritten for every input.
void set_variable(size_t which, const std::optional<std::string> &value) {
  static std::string entries[std::size(kVariables)];
  if (!value) {
    unsetenv(kVariables[which]);
    return;
  }
  std::string &entry = entries[which];
  entry.assign(kVariables[which]).append("=").append(*value);
  putenv(entry.data());
}

}  // namespace

CgiRequest decode_request(const uint8_t *data, size_t size) {
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  std::optional<std::string> fields[4];
  for (std::optional<std::string> &field : fields) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      rest = {};
      break;
    }
    const std::string_view line = rest.substr(0, end);
    if (line.empty() || line[0] != '\0') field = std::string(line.substr(0, line.find('\0')));
    rest.remove_prefix(end + 1);
  }
  return {fields[0], fields[1], fields[2], fields[3], rest};
}

void present_request(const CgiRequest &request) {
  static const int input = [] {
    const int fd = memfd_create("fuzz-stdin", 0);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) fail("cannot make standard input");
    return fd;
  }();
  set_variable(0, request.method);
  set_variable(1, request.query);
  set_variable(2, request.content_type);
  set_variable(3, request.content_length);
  if (ftruncate(input, 0) != 0 ||
      pwrite(input, request.body.data(), request.body.size(), 0) !=
          static_cast<ssize_t>(request.body.size()) ||
      lseek(input, 0, SEEK_SET) != 0) {
    fail("cannot fill standard input");
  }
}

size_t stdin_consumed() {
  const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
  return at > 0 ? static_cast<size_t>(at) : 0;
}

int32_t run_parser(const CgiRequest &request, std::string_view root,
                   const std::function<int32_t()> &parse) {
  present_request(request);
  int32_t result = 0;
  const std::string out = captured([&] { result = parse(); });
  if (result == 0) {
    expect_nothing(out);
  } else {
    FUZZ_CHECK(result == -1, "the parser gave %d", result);
    const Response response =
        expect_response(out, root, {"ErrorCode", "ErrorDescription"});
    FUZZ_CHECK(response.body == "GeneralError", "a failed parse answered <%s>",
               response.body.c_str());
    const std::string &code = response.texts[0];
    FUZZ_CHECK(code == "10" || code == "40", "error code %s", printable(code).c_str());
    FUZZ_CHECK(!response.texts[1].empty(), "error without a description");
  }
  // Whatever happened, nothing of the request may be left to look up.
  FUZZ_CHECK(CGI_get_value("schemaversion") == nullptr, "the capture was not released");
  return result;
}

void expect_untouched(const void *record, size_t size, uint8_t canary, uint32_t type,
                      std::span<const RecordField> fields) {
  // Bit 31 stands for every type past the known ones.
  const uint32_t type_bit = type < 31 ? 1u << type : 1u << 31;
  const auto *bytes = static_cast<const uint8_t *>(record);
  for (size_t i = 0; i < size; ++i) {
    bool writable = false;  // padding is never written
    for (const RecordField &f : fields) {
      if (i >= f.offset && i < f.offset + f.size) writable = (f.types & type_bit) != 0;
    }
    FUZZ_CHECK(writable || bytes[i] == canary, "byte %zu of the record was written for type %u",
               i, type);
  }
}

}  // namespace fuzz
