// iso_getlimits and iso_getmode, their whole programs, answering from a
// store stub that serves the fuzzed texts: every answer must be one
// well-formed document that carries the stored texts faithfully, or a
// failure answer.
//
// Input: one byte that picks a failing read (its value % 5: 0 none, 1 to 3
// the read of HighLevel, MidLevel or LowLevel, 4 that of IsothermEnabled) and
// its error word (1 + its value / 5 % 6), then the stored texts of HighLevel,
// MidLevel, LowLevel and IsothermEnabled, separated by NUL bytes (a store
// text ends at its first NUL).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/store_params.h"
#include "frontend/tressel.h"
#include "harness.h"
#include "store_stub.h"

// The programs' entry points, renamed for this target (see CMakeLists.txt).
int iso_getlimits_main();
int iso_getmode_main();

namespace {

constexpr const char *kParams[] = {kHighLevelParam, kMidLevelParam, kLowLevelParam,
                                   kIsothermEnabledParam};

// The stub store: the texts of this input, the read that fails, and what
// the program under test asked for.
struct Store {
  std::string texts[4];
  int failing = -1;  // index into kParams, or -1
  int32_t error = 0;
  // What the program must ask for, in order, and how far it got.
  std::vector<int> expected_reads;
  size_t reads = 0;
  bool failed = false;  // a read failed: no further call is allowed
};
Store store;

int param_index(const char *name) {
  for (int i = 0; i < 4; ++i) {
    if (name != nullptr && strcmp(name, kParams[i]) == 0) return i;
  }
  return -1;
}

// Runs one program and checks its one response and its exit status.
fuzz::Response run(int (*program)(), std::initializer_list<const char *> elements,
                   std::vector<int> reads, bool *read_failed) {
  store.expected_reads = std::move(reads);
  store.reads = 0;
  store.failed = false;
  int status = -1;
  const std::string out = fuzz::captured([&] { status = program(); });
  const fuzz::Response response = fuzz::expect_response(out, "IsothermResponse", elements);
  const bool success = response.body == "Success";
  FUZZ_CHECK(success || response.body == "GeneralError", "answered <%s>", response.body.c_str());
  FUZZ_CHECK(status == (success ? 0 : 1), "exit status %d after <%s>", status,
             response.body.c_str());
  *read_failed = store.failed;
  if (store.failed) FUZZ_CHECK(!success, "success after a failed read");
  return response;
}

}  // namespace

extern "C" char *cli_getCustomParam(const char *name, ParamStoreOptions *options, int32_t *error) {
  const int index = param_index(name);
  FUZZ_CHECK(fuzz::options_reset(options), "read with options that were not reset");
  FUZZ_CHECK(!store.failed, "read %s after a failed read", name);
  FUZZ_CHECK(store.reads < store.expected_reads.size() &&
                 store.expected_reads[store.reads] == index,
             "read %s as read %zu", name, store.reads + 1);
  ++store.reads;
  if (index == store.failing) {
    store.failed = true;
    *error = store.error;
    return nullptr;
  }
  *error = 0;
  return fuzz::stored_copy(store.texts[index]);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // iso_getlimits takes the limits' request lock: in a folder of our own.
  fuzz::get_request_environment("isotherm-store-texts-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  store.failing = data[0] % 5 - 1;
  store.error = 1 + data[0] / 5 % 6;
  std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  for (std::string &text : store.texts) {
    const size_t end = rest.find('\0');
    text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  bool failed = false;
  const fuzz::Response limits =
      run(iso_getlimits_main, {"Upper", "Middle", "Lower"}, {0, 1, 2}, &failed);
  if (failed) {
    FUZZ_CHECK(store.reads == static_cast<size_t>(store.failing) + 1, "read on after a failure");
  } else {
    FUZZ_CHECK(store.reads == 3, "%zu limits read", store.reads);
  }
  // Limits as iso_setlimits stores them must come back.
  bool plain = store.texts[0].size() + store.texts[1].size() + store.texts[2].size() <= 152;
  for (int i = 0; i < 3; ++i) {
    plain = plain && store.texts[i].find_first_not_of("-0123456789") == std::string::npos;
  }
  if (plain && !failed) FUZZ_CHECK(limits.body == "Success", "plain limits refused");
  if (limits.body == "Success") {
    for (int i = 0; i < 3; ++i) {
      FUZZ_CHECK(limits.texts[i] == fuzz::as_parsed(store.texts[i]),
                 "limit %d stored as \"%s\" answered as \"%s\"", i,
                 fuzz::printable(store.texts[i]).c_str(), fuzz::printable(limits.texts[i]).c_str());
    }
  }

  const fuzz::Response mode = run(iso_getmode_main, {"Mode"}, {3}, &failed);
  if (!failed) {
    const bool enabled = store.texts[3] == "yes";
    FUZZ_CHECK(mode.body == "Success" && mode.texts[0] == (enabled ? "enabled" : "disabled"),
               "stored \"%s\" answered <%s> %s", fuzz::printable(store.texts[3]).c_str(),
               mode.body.c_str(), mode.texts[0].c_str());
  }
  return 0;
}
