// libtressel's checks of names, values and options, through every entry
// point, on a store that does not exist: a call must refuse exactly what is
// malformed (TRESSEL_INVALID) and take everything else to the store, which
// then answers that it cannot be opened.
//
// Input: one byte for the call (value % 8: get, set, delete-group, lock,
// list, cli_getCustomParam, cli_setCustomParam, cli_deleteGroup; value & 8:
// options that were never reset), one for the lock timeout (its value - 64,
// in seconds), then the
// name up to the first newline (a name ends at its first NUL, as a C string
// does), then three bytes giving a value length (little-endian, of the third
// only its lowest bit: up to 131071) and the bytes the value repeats to that
// length (NUL bytes become "v").
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/tressel.h"
#include "harness.h"
#include "tressel/store.h"

namespace {

// One or more segments of A-Z a-z 0-9 _ - joined by single dots, at most 255
// bytes in all.
bool well_formed_name(std::string_view name) {
  if (name.empty() || name.size() > kTresselMaxName) return false;
  size_t segment = 0;
  for (const char c : name) {
    if (c == '.') {
      if (segment == 0) return false;
      segment = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-') {
      ++segment;
    } else {
      return false;
    }
  }
  return segment > 0;
}

void visit(const char *name, const char *, void *) { fuzz::fail("listed %s from no store", name); }

const char *error_name(int32_t error) { return tressel_error_text(error); }

void expect(const char *call, int32_t result, bool well_formed) {
  const int32_t expected = well_formed ? TRESSEL_UNAVAILABLE : TRESSEL_INVALID;
  FUZZ_CHECK(result == expected, "%s gave \"%s\", expected \"%s\"", call, error_name(result),
             error_name(expected));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A folder of its own that holds nothing: no call may create the store.
  const std::string path = fuzz::temporary_folder("store-names-fuzz") + "/missing.db";
  setenv("TRESSEL_DB", path.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t op = data[0];
  const int32_t timeout = static_cast<int32_t>(data[1]) - 64;
  std::string_view rest(reinterpret_cast<const char *>(data + 2), size - 2);
  const size_t newline = rest.find('\n');
  std::string name(rest.substr(0, newline));
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  size_t length = 0;
  if (rest.size() >= 3) {
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(rest[i])); };
    length = byte(0) | byte(1) << 8 | (byte(2) & 1) << 16;
    rest.remove_prefix(3);
  }
  std::string pattern(rest.empty() ? std::string_view("v") : rest);
  std::replace(pattern.begin(), pattern.end(), '\0', 'v');
  std::string value;
  value.reserve(length + pattern.size());
  while (value.size() < length) value += pattern;
  value.resize(length);

  const bool name_ok = well_formed_name(name);
  const bool value_ok = value.size() <= kTresselMaxValue;
  const bool timeout_ok = timeout >= 0 && timeout <= kTresselMaxTimeout;
  const char *n = name.c_str();

  // One call per input: a call that reaches the store costs it an attempt
  // to open the file.
  const std::string out = fuzz::captured([&] {
    ParamStoreOptions options;
    cli_resetOptions(&options);
    options.word[1] = timeout;
    if (op & 8) options.word[0] ^= 1;  // a record that was never reset
    const bool options_ok = (op & 8) == 0;
    int32_t error = -1;
    char *got = nullptr;
    switch (op & 7) {
      case 0:
        expect("get", tressel_get(n, timeout, &got), name_ok && timeout_ok);
        break;
      case 1:
        expect("set", tressel_set(n, value.c_str(), timeout), name_ok && value_ok && timeout_ok);
        break;
      case 2:
        expect("delete-group", tressel_delete_group(n, timeout), name_ok && timeout_ok);
        break;
      case 3:
        expect("lock", tressel_set_read_only(n, true, timeout), name_ok && timeout_ok);
        break;
      case 4:
        // An empty prefix lists the whole store.
        expect("list", tressel_list(n, visit, nullptr, timeout),
               (name.empty() || name_ok) && timeout_ok);
        break;
      case 5:
        // The camera programs' calls: the same checks, on options that were
        // reset; word 1 is the timeout.
        got = cli_getCustomParam(n, &options, &error);
        expect("cli_getCustomParam", error, options_ok && name_ok && timeout_ok);
        break;
      case 6:
        cli_setCustomParam(n, value.c_str(), &options, &error);
        expect("cli_setCustomParam", error, options_ok && name_ok && value_ok && timeout_ok);
        break;
      default:
        cli_deleteGroup(n, &options, &error);
        expect("cli_deleteGroup", error, options_ok && name_ok && timeout_ok);
        break;
    }
    FUZZ_CHECK(got == nullptr, "a failed get gave a value");
  });
  fuzz::expect_nothing(out);
  FUZZ_CHECK(access(getenv("TRESSEL_DB"), F_OK) != 0, "a call created the store");
  return 0;
}
