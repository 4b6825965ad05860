// iso_getlimits: reports the three isotherm limits as the store holds them.
#include <cstdlib>
#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/isotherm_request.h"
#include "frontend/request_lock.h"
#include "frontend/tressel.h"
#include "frontend/xml_text.h"

namespace {

constexpr const char kBodyFormat[] =
    "<Success><GetLimitsSuccess><Upper>%s</Upper><Middle>%s</Middle>"
    "<Lower>%s</Lower></GetLimitsSuccess></Success>";
constexpr size_t kBodyFixed = sizeof kBodyFormat - 1 - 3 * 2;
static_assert(kBodyFixed == 103);
// The three stored texts together may take 152 characters, what a 256-byte
// body leaves them. Longer ones are refused, not cut: a cut body would be a
// broken document or a wrong limit. Escaped, each character may take five
// ("&amp;"), so the body holds the worst case of 152 such characters.
constexpr size_t kTextsMax = 256 - kBodyFixed - 1;
constexpr size_t kEscapedSize = xml_escaped_size(kTextsMax);
constexpr size_t kBodySize = kBodyFixed + kEscapedSize;

constexpr const char *kLimitParams[] = {kHighLevelParam, kMidLevelParam, kLowLevelParam};
constexpr size_t kLimitCount = sizeof kLimitParams / sizeof kLimitParams[0];

// Releases the texts read so far, in the order upper, middle, lower.
void release(char *(&texts)[kLimitCount]) {
  for (char *&text : texts) {
    free(text);
    text = nullptr;
  }
}

int32_t handle_get_limits(const IsothermRequest *request) {
  const SchemaVersion version = request->schema_version;
  ParamStoreOptions options;
  int32_t error;
  reset_store_options(&options);
  // The three reads see no iso_setlimits run halfway: it holds this lock
  // exclusively from before its first write to after its last.
  const int32_t lock =
      take_request_lock(kIsothermLimitsLock, RequestLockMode::Shared, kRequestLockWaitSeconds);
  if (lock < 0) {
    send_error("Could not process request.", version);
    return -1;
  }
  char *texts[kLimitCount] = {};
  // The first failed read ends the run; the later limits are not read.
  for (size_t i = 0; i < kLimitCount; ++i) {
    char *text = cli_getCustomParam(kLimitParams[i], &options, &error);
    if (error != 0) {
      release_request_lock(lock);
      release(texts);
      send_error("Could not process request.", version);
      return -1;
    }
    texts[i] = text;
  }
  release_request_lock(lock);

  // The texts go in as stored, not converted or trimmed, with markup escaped.
  // Texts too long together, or holding bytes a document cannot carry, are
  // answered as a failed read.
  char escaped[kLimitCount][kEscapedSize];
  size_t total = 0;
  bool readable = true;
  for (size_t i = 0; i < kLimitCount && readable; ++i) {
    total += strlen(texts[i]);
    readable = total <= kTextsMax && xml_escape_text(texts[i], escaped[i], sizeof escaped[i]) >= 0;
  }
  release(texts);
  char body[kBodySize];
  if (!readable ||
      format_text(body, sizeof body, kBodyFormat, escaped[0], escaped[1], escaped[2]) != 0) {
    send_error("Could not process request.", version);
    return -1;
  }
  send_success(body, version);
  return 0;
}

}  // namespace

int main() {
  IsothermRequest request;
  request.type = ISO_REQ_GET_LIMITS;
  if (parse_isotherm_request(&request) != 0) return 1;
  return handle_get_limits(&request) == 0 ? 0 : 1;
}
