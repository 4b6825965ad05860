// temp_setzone: defines one temperature zone, creating or replacing its
// parameter group whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/bounded_text.h"
#include "frontend/envelope.h"
#include "frontend/request_lock.h"
#include "frontend/store_options.h"
#include "frontend/store_params.h"
#include "frontend/temperature_request.h"
#include "frontend/tressel.h"
#include "frontend/xml_text.h"

namespace {

constexpr uint32_t kLastZone = kZoneCount - 1;
// No sensor is wider or taller; the bound also refuses the clamped values of
// numbers beyond 32 bits.
constexpr int32_t kMaxCoordinate = 65535;
// Alarm temperatures in either scale: from absolute zero in Fahrenheit
// (-459.67) to 1000 degrees Celsius in Fahrenheit. A rise ("increase") is at
// least one degree.
constexpr int32_t kMinAlarmTemperature = -459;
constexpr int32_t kMaxAlarmTemperature = 1832;
constexpr int32_t kMinAlarmRise = 1;
// One day.
constexpr int32_t kMaxDelaySeconds = 86400;

constexpr const char kSetFailure[] = "Could not set zone.";

// Answers a refusal: the text and its code.
struct Refusal {
  const char *description;
  ErrorCode code;
};

template <size_t N>
bool one_of(const char *word, const char *const (&words)[N]) {
  for (const char *w : words) {
    if (strcmp(word, w) == 0) return true;
  }
  return false;
}

bool within(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// What the program can know about the values, in the order of the request's
// parameters; null when the zone may be stored.
const Refusal *check_zone(const TemperatureRequest *r) {
  static constexpr Refusal kName = {"Error parsing name.", ERR_GENERAL};
  static constexpr Refusal kLeft = {"Zone left out of range.", ERR_OUT_OF_RANGE};
  static constexpr Refusal kRight = {"Zone right out of range.", ERR_OUT_OF_RANGE};
  static constexpr Refusal kTop = {"Zone top out of range.", ERR_OUT_OF_RANGE};
  static constexpr Refusal kBottom = {"Zone bottom out of range.", ERR_OUT_OF_RANGE};
  static constexpr Refusal kAlarmTemp = {"Zone alarmTemp out of range.", ERR_OUT_OF_RANGE};
  static constexpr Refusal kTemperatureType = {"Error parsing TemperatureType.", ERR_GENERAL};
  static constexpr Refusal kAlarmDelay = {"Zone alarmDelay out of range.", ERR_OUT_OF_RANGE};
  static constexpr Refusal kAlarmType = {"Error parsing alarmType.", ERR_GENERAL};

  // The name is copied into temp_getzones' answers: it must be text XML can carry.
  if (!xml_can_carry(r->name)) return &kName;
  if (!within(r->left, 0, kMaxCoordinate)) return &kLeft;
  if (!within(r->right, r->left, kMaxCoordinate)) return &kRight;
  if (!within(r->top, 0, kMaxCoordinate)) return &kTop;
  if (!within(r->bottom, r->top, kMaxCoordinate)) return &kBottom;
  const bool rise = strcmp(r->detection_type, "increase") == 0;
  if (!within(r->alarm_temperature, rise ? kMinAlarmRise : kMinAlarmTemperature,
              kMaxAlarmTemperature)) {
    return &kAlarmTemp;
  }
  if (!one_of(r->temperature_type, kTemperatureTypes)) return &kTemperatureType;
  if (!within(r->alarm_delay, 0, kMaxDelaySeconds)) return &kAlarmDelay;
  if (!one_of(r->detection_type, kDetectionTypes)) return &kAlarmType;
  return nullptr;
}

// "%d" of any 32-bit value: a sign, 10 digits and the NUL.
using NumberText = char[12];

bool number_text(NumberText &text, int32_t value) {
  return format_text(text, sizeof text, "%d", value) == 0;
}

// Whether the group's last-written field is stored: a group that could not
// be deleted and has it is a zone (or may be), and must not be written over
// field by field. One without it stays incomplete until the last write of
// this run, when every field is this run's.
bool completing_field_stored(int32_t index, ParamStoreOptions *options) {
  char name[256];
  if (zone_parameter_name(name, sizeof name, index, kZoneFieldNames[ZONE_DETECTION_TYPE]) != 0) {
    return true;
  }
  int32_t error;
  char *value = cli_getCustomParam(name, options, &error);
  if (error != 0) return false;
  free(value);
  return true;
}

// Writes the zone's group: first the old group goes, then the fields, with a
// required field last. Every state in between is a group without one of the
// required fields, which no reader counts as a zone, so a run cut short at
// any point leaves the old zone, no zone, or the new one, never a mix.
// 0, or -1 when the store refused.
int32_t write_zone(const TemperatureRequest *r) {
  ParamStoreOptions options;
  reset_zone_store_options(&options, r->index);
  int32_t error;

  char group[256];
  if (zone_parameter_name(group, sizeof group, r->index, nullptr) != 0) return -1;
  cli_deleteGroup(group, &options, &error);
  // A failed delete is the normal case for a new zone; for a zone that is
  // there and cannot be deleted (a read-only member, a busy store) nothing
  // is written.
  if (error != 0 && completing_field_stored(r->index, &options)) return -1;

  NumberText numbers[5], emissivity, delay;
  const int32_t values[] = {r->left, r->right, r->top, r->bottom, r->alarm_temperature};
  for (size_t i = 0; i < 5; ++i) {
    if (!number_text(numbers[i], values[i])) return -1;
  }
  if (!number_text(emissivity, r->emissivity_percent) || !number_text(delay, r->alarm_delay)) {
    return -1;
  }
  // The optional Emissivity first, the required DetectionType last.
  struct Write {
    ZoneField field;
    const char *value;
  } const writes[] = {
      {ZONE_EMISSIVITY, emissivity},        {ZONE_NAME, r->name},
      {ZONE_LEFT, numbers[0]},              {ZONE_RIGHT, numbers[1]},
      {ZONE_TOP, numbers[2]},               {ZONE_BOTTOM, numbers[3]},
      {ZONE_ALARM_TEMPERATURE, numbers[4]}, {ZONE_TEMPERATURE_TYPE, r->temperature_type},
      {ZONE_DELAY_TIME, delay},             {ZONE_DETECTION_TYPE, r->detection_type},
  };
  for (const Write &w : writes) {
    char name[256];
    if (zone_parameter_name(name, sizeof name, r->index, kZoneFieldNames[w.field]) != 0) {
      return -1;
    }
    cli_setCustomParam(name, w.value, &options, &error);
    if (error != 0) {
      // What was written is an incomplete group: removed if the store lets.
      cli_deleteGroup(group, &options, &error);
      return -1;
    }
  }
  return 0;
}

int32_t handle_set_zone(const TemperatureRequest *request) {
  const SchemaVersion version = request->schema_version;
  // Taken as unsigned, every negative index is out of range as well.
  if (static_cast<uint32_t>(request->index) > kLastZone) {
    send_range_error("Zone index out of range.", version);
    return -1;
  }
  if (const Refusal *refusal = check_zone(request)) {
    if (refusal->code == ERR_OUT_OF_RANGE) {
      send_range_error(refusal->description, version);
    } else {
      send_error(refusal->description, version);
    }
    return -1;
  }
  // One request at a time changes the zones, and none while temp_getzones
  // reads them; a hang-up cannot cut the writes short.
  const int32_t lock = take_request_lock(kTemperatureZonesLock, RequestLockMode::Exclusive,
                                         kRequestLockWaitSeconds);
  if (lock < 0) {
    send_error(kSetFailure, version);
    return -1;
  }
  // Should the mask not be settable, the writes still go ahead: their order
  // alone keeps a cut run harmless.
  HeldSignals held;
  const bool holding = hold_termination_signals(&held) == 0;
  const int32_t result = write_zone(request);
  if (result != 0) {
    send_error(kSetFailure, version);
  } else {
    send_success("<GeneralSuccess/>", version);
  }
  // The answer is written before a held signal acts.
  fflush(stdout);
  if (holding) restore_termination_signals(&held);
  release_request_lock(lock);
  return result;
}

}  // namespace

int main() {
  TemperatureRequest request;
  request.type = TEMP_REQ_ZONE_DEFINITION;
  if (parse_temperature_request(&request) != 0) return 1;
  return handle_set_zone(&request) == 0 ? 0 : 1;
}
