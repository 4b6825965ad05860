/*
 * Stands in for the parameter store's reset, write and delete calls for the targets that run
 * read-only programs whole. cli_resetOptions stamps a marker and a timeout of 10 that
 * options_reset checks, so a target's cli_getCustomParam can refuse options that were not reset. A
 * write or delete aborts as a finding.
 */
#include "store_stub.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace {
constexpr int32_t kResetMarker = 0x46555a5a;
}  // namespace

namespace fuzz {

bool options_reset(const ParamStoreOptions *options) {
  // Both words must still hold exactly what cli_resetOptions wrote; any change to either counts as
  // not reset.
  return options != nullptr && options->word[0] == kResetMarker && options->word[1] == 10;
}

char *stored_copy(const std::string &text) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void get_request_environment(const char *target) {
  setenv("THERMAL_LOCK_DIR", temporary_folder(target).c_str(), 1);
  setenv("REQUEST_METHOD", "GET", 1);
  // Unset rather than emptied, so the capture sees a GET with no query string at all.
  unsetenv("QUERY_STRING");
}

}  // namespace fuzz

extern "C" int cli_resetOptions(ParamStoreOptions *options) {
  memset(options, 0, sizeof *options);
  options->word[0] = kResetMarker;
  options->word[1] = 10;
  return 0;
}

extern "C" int cli_setCustomParam(const char *name, const char *, ParamStoreOptions *, int32_t *) {
  fuzz::fail("a get program wrote %s", name);
}

extern "C" int cli_deleteGroup(const char *group, ParamStoreOptions *, int32_t *) {
  fuzz::fail("a get program deleted %s", group);
}
