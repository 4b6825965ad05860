// Names of the parameter-store parameters that the programs share: their one
// definition, which the store's tool (tresselctl's defaults) and the
// simulated image-control service (the zones it measures) use as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/bounded_text.h"

// The group every parameter below belongs to.
inline constexpr const char kSensorGroup[] = "root.ImageSource.I0.Sensor";

// The group of the isotherm settings; iso_setmode composes its name from it.
inline constexpr const char kIsothermGroup[] = "root.ImageSource.I0.Sensor.IrIsotherm";

// Written by iso_setlimits, read by iso_getlimits, in this order.
inline constexpr const char kHighLevelParam[] = "root.ImageSource.I0.Sensor.IrIsotherm.HighLevel";
inline constexpr const char kMidLevelParam[] = "root.ImageSource.I0.Sensor.IrIsotherm.MidLevel";
inline constexpr const char kLowLevelParam[] = "root.ImageSource.I0.Sensor.IrIsotherm.LowLevel";

// Written by iso_setmode ("yes" or "no"), read by iso_getmode.
inline constexpr const char kIsothermEnabledParam[] =
    "root.ImageSource.I0.Sensor.IrIsotherm.IsothermEnabled";

// Written by temp_settemperaturescale, read by iso_setlimits.
inline constexpr const char kTemperatureScaleParam[] =
    "root.ImageSource.I0.Sensor.IrAlarm.TemperatureScale";

// One group per temperature zone, "<prefix>.T0" to "<prefix>.T5": temp_setzone
// writes them, temp_getzones reads them, temp_removezone deletes them.
inline constexpr const char kTemperatureZonePrefix[] = "root.ImageSource.I0.Sensor.TemperatureZone";
inline constexpr int32_t kZoneCount = 6;

// The parameters of a zone group, "<prefix>.T<n>.<field>". A group is a zone
// only when it holds every one of them but the last; a missing Emissivity
// (per cent) is 95.
enum ZoneField : int32_t {
  ZONE_NAME,
  ZONE_LEFT,
  ZONE_RIGHT,
  ZONE_TOP,
  ZONE_BOTTOM,
  ZONE_ALARM_TEMPERATURE,  // in the stored temperature scale
  ZONE_TEMPERATURE_TYPE,   // maximum, minimum or average
  ZONE_DELAY_TIME,         // seconds
  ZONE_DETECTION_TYPE,     // above, below or increase
  ZONE_EMISSIVITY,
  ZONE_FIELD_COUNT,
};
inline constexpr const char *kZoneFieldNames[ZONE_FIELD_COUNT] = {
    "Name", "Left", "Right", "Top", "Bottom", "AlarmTemperature", "TemperatureType",
    "DelayTime", "DetectionType", "Emissivity"};
inline constexpr int32_t kDefaultZoneEmissivity = 95;
inline constexpr const char *kTemperatureTypes[] = {"maximum", "minimum", "average"};
inline constexpr const char *kDetectionTypes[] = {"above", "below", "increase"};

// "<prefix>.T<index>.<field>" into `out`, or the group "<prefix>.T<index>"
// when field is null. 0, or -1 when it does not fit.
inline int32_t zone_parameter_name(char *out, size_t size, int32_t index, const char *field) {
  return field == nullptr
             ? format_text(out, size, "%s.T%d", kTemperatureZonePrefix, index)
             : format_text(out, size, "%s.T%d.%s", kTemperatureZonePrefix, index, field);
}
