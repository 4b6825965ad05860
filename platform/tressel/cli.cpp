// libtressel: the camera programs' interface, the four cli_ calls. The
// options record gives the lock timeout, the error word gets the
// TresselError of the store operation behind each call.
#include "frontend/tressel.h"
#include "tressel/store.h"

namespace {

// Word 0 of a record that cli_resetOptions filled ("TRS1"): a record that was
// never reset is refused instead of read as garbage.
constexpr int32_t kOptionsMarker = 0x54525331;
// The word that holds the lock timeout, in seconds.
constexpr int kTimeoutWord = 1;

int32_t timeout_of(const ParamStoreOptions *options, int32_t *timeout_seconds) {
  if (options == nullptr || options->word[0] != kOptionsMarker) return TRESSEL_INVALID;
  *timeout_seconds = options->word[kTimeoutWord];
  return TRESSEL_OK;
}

int report(int32_t result, int32_t *error) {
  if (error != nullptr) *error = result;
  return result == TRESSEL_OK ? 0 : -1;
}

}  // namespace

int cli_resetOptions(ParamStoreOptions *options) {
  if (options == nullptr) return -1;
  *options = {};
  options->word[0] = kOptionsMarker;
  options->word[kTimeoutWord] = kTresselDefaultTimeout;
  return 0;
}

char *cli_getCustomParam(const char *name, ParamStoreOptions *options, int32_t *error) {
  char *value = nullptr;
  int32_t timeout_seconds = 0;
  int32_t result = timeout_of(options, &timeout_seconds);
  if (result == TRESSEL_OK) result = tressel_get(name, timeout_seconds, &value);
  report(result, error);
  return result == TRESSEL_OK ? value : nullptr;
}

int cli_setCustomParam(const char *name, const char *value, ParamStoreOptions *options,
                       int32_t *error) {
  int32_t timeout_seconds = 0;
  int32_t result = timeout_of(options, &timeout_seconds);
  if (result == TRESSEL_OK) result = tressel_set(name, value, timeout_seconds);
  return report(result, error);
}

int cli_deleteGroup(const char *group, ParamStoreOptions *options, int32_t *error) {
  int32_t timeout_seconds = 0;
  int32_t result = timeout_of(options, &timeout_seconds);
  if (result == TRESSEL_OK) result = tressel_delete_group(group, timeout_seconds);
  return report(result, error);
}
