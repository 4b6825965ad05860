// Names of the parameter-store parameters that the programs share.
#pragma once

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

// One group per temperature zone, "<prefix>.T0" to "<prefix>.T5"; temp_removezone deletes them.
inline constexpr const char kTemperatureZonePrefix[] = "root.ImageSource.I0.Sensor.TemperatureZone";
