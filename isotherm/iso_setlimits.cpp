// iso_setlimits: checks the three isotherm limits and stores them.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/isotherm_request.h"
#include "frontend/request_lock.h"
#include "frontend/tressel.h"

namespace {

// Largest upper limit per scale (600 degrees Celsius is 1112 Fahrenheit) and
// the smallest lower limit, which is -40 in both scales.
constexpr int32_t kMaxUpperCelsius = 600;
constexpr int32_t kMaxUpperFahrenheit = 1112;
constexpr int32_t kMinLower = -40;

// "%d" of any 32-bit value: a sign, 10 digits and the NUL.
constexpr size_t kLimitTextSize = 12;

struct LimitWrite {
  const char *param;
  int32_t value;
  const char *failure;
};

// The writes in the order upper, middle, lower.
constexpr size_t kUpper = 0;
constexpr size_t kMiddle = 1;
constexpr size_t kLower = 2;
constexpr size_t kLimitCount = 3;

// Reads the stored triple into `old`. 0 when all three are decimal integers
// (as iso_setlimits writes them) in strict order, else -1.
int32_t read_stored_limits(ParamStoreOptions *options, const LimitWrite (&writes)[kLimitCount],
                           int32_t (&old)[kLimitCount]) {
  for (size_t i = 0; i < kLimitCount; ++i) {
    int32_t error;
    char *text = cli_getCustomParam(writes[i].param, options, &error);
    if (error != 0) return -1;
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    const bool whole = end != text && *end == '\0' && errno == 0 && value >= INT32_MIN &&
                       value <= INT32_MAX;
    free(text);
    if (!whole) return -1;
    old[i] = static_cast<int32_t>(value);
  }
  return old[kLower] < old[kMiddle] && old[kMiddle] < old[kUpper] ? 0 : -1;
}

// Chooses the order of the three writes so that the stored triple stays
// ordered after each one, whenever the old triple was: first the outer limits
// that move outwards (or stay), then the middle, then the outer limits that
// move inwards. Without an ordered old triple: upper, middle, lower.
void order_writes(const int32_t (&old)[kLimitCount], bool old_ordered,
                  const LimitWrite (&writes)[kLimitCount], size_t (&order)[kLimitCount]) {
  const bool upper_widens = !old_ordered || writes[kUpper].value >= old[kUpper];
  const bool lower_widens = !old_ordered || writes[kLower].value <= old[kLower];
  size_t n = 0;
  if (upper_widens) order[n++] = kUpper;
  if (lower_widens && old_ordered) order[n++] = kLower;
  order[n++] = kMiddle;
  if (!upper_widens) order[n++] = kUpper;
  if (!lower_widens || !old_ordered) order[n++] = kLower;
}

// Writes the limits in `order` with the termination signals held, so that a
// hang-up (SIGTERM from the web server) lands before or after all of them.
// Returns null on success, else the failure text of the write that failed.
const char *write_limits(ParamStoreOptions *options, const LimitWrite (&writes)[kLimitCount],
                         const size_t (&order)[kLimitCount]) {
  HeldSignals held;
  const bool holding = hold_termination_signals(&held) == 0;
  const char *failure = nullptr;
  for (const size_t i : order) {
    const LimitWrite &write = writes[i];
    char text[kLimitTextSize];
    int32_t error = 1;
    if (format_text(text, sizeof text, "%d", write.value) == 0) {
      cli_setCustomParam(write.param, text, options, &error);
    }
    if (error != 0) {
      failure = write.failure;
      break;
    }
  }
  if (holding) restore_termination_signals(&held);
  return failure;
}

int32_t handle_set_limits(const IsothermRequest *request) {
  const SchemaVersion version = request->schema_version;
  // The order is checked before the store is touched, so a misordered request
  // is refused even when the store cannot be read.
  if (!(request->middle < request->upper && request->lower < request->middle)) {
    send_error("Invalid request.", version);
    return -1;
  }

  ParamStoreOptions options;
  int32_t error;
  reset_store_options(&options);
  char *scale = cli_getCustomParam(kTemperatureScaleParam, &options, &error);
  if (error != 0) {
    send_error("Could not process request.", version);
    return -1;
  }
  const bool fahrenheit = strcmp(scale, "Fahrenheit") == 0;
  free(scale);
  const int32_t max_upper = fahrenheit ? kMaxUpperFahrenheit : kMaxUpperCelsius;
  if (request->upper > max_upper || request->lower < kMinLower) {
    send_error("Invalid request.", version);
    return -1;
  }

  const LimitWrite writes[kLimitCount] = {
      {kHighLevelParam, request->upper, "Could not set upper limit."},
      {kMidLevelParam, request->middle, "Could not set middle limit."},
      {kLowLevelParam, request->lower, "Could not set lower limit."},
  };
  // One writer at a time, and no reader meanwhile: from the read of the old
  // limits to the last write.
  const int32_t lock =
      take_request_lock(kIsothermLimitsLock, RequestLockMode::Exclusive, kRequestLockWaitSeconds);
  if (lock < 0) {
    send_error("Could not process request.", version);
    return -1;
  }
  int32_t old[kLimitCount] = {};
  const bool old_ordered = read_stored_limits(&options, writes, old) == 0;
  size_t order[kLimitCount];
  order_writes(old, old_ordered, writes, order);
  // Writes that succeeded before a failing one stay; the answer names the failed one.
  const char *failure = write_limits(&options, writes, order);
  release_request_lock(lock);
  if (failure != nullptr) {
    send_error(failure, version);
    return -1;
  }
  send_success("<GeneralSuccess/>", version);
  return 0;
}

}  // namespace

int main() {
  IsothermRequest request;
  request.type = ISO_REQ_SET_LIMITS;
  if (parse_isotherm_request(&request) != 0) return 1;
  return handle_set_limits(&request) == 0 ? 0 : 1;
}
