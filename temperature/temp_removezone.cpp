// temp_removezone: deletes one temperature zone's parameter group.
#include "frontend/envelope.h"
#include "frontend/request_lock.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/temperature_request.h"
#include "frontend/tressel.h"

namespace {

constexpr uint32_t kLastZone = kZoneCount - 1;

int32_t handle_remove_zone(const TemperatureRequest *request) {
  // Taken as unsigned, every negative index is out of range as well.
  if (static_cast<uint32_t>(request->index) > kLastZone) {
    send_range_error("Zone index out of range.", request->schema_version);
    return -1;
  }
  ParamStoreOptions options;
  reset_zone_store_options(&options, request->index);
  // The prefix (42 characters), ".T" and one digit: far below 256.
  char group[256];
  if (zone_parameter_name(group, sizeof group, request->index, nullptr) != 0) {
    send_error("Zone could not be removed.", request->schema_version);
    return -1;
  }
  // Under the zones lock, so that a removal never lands between the writes
  // of a temp_setzone to the same zone, nor amid a temp_getzones.
  const int32_t lock = take_request_lock(kTemperatureZonesLock, RequestLockMode::Exclusive,
                                         kRequestLockWaitSeconds);
  int32_t error = 1;
  if (lock >= 0) cli_deleteGroup(group, &options, &error);
  release_request_lock(lock);
  if (error != 0) {
    send_error("Zone could not be removed.", request->schema_version);
    return -1;
  }
  send_success("<GeneralSuccess/>", request->schema_version);
  return 0;
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_REMOVE_ZONE;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_remove_zone(&request) == 0 ? 0 : 1;
}
