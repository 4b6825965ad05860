// The measurement zones as the parameter store holds them: the groups
// root.ImageSource.I0.Sensor.TemperatureZone.T0 to T5, read with libtressel
// from the store at TRESSEL_DB.
#pragma once

#include <cstdint>

#include "frontend/store_params.h"
#include "simulation.h"

namespace imagecontrol {

// Gathers a zone set from the store's parameters, one name and value at a
// time, in any order. Parameters of other groups are ignored.
struct ZoneCollector {
  // Per zone, a bit (1 << ZoneField) for every field seen, and for every
  // field whose value was malformed.
  uint32_t present[kMaxZones];
  uint32_t malformed[kMaxZones];
  ZoneConfig zones[kMaxZones];
  bool fahrenheit;  // the stored temperature scale is Fahrenheit
};

void zone_collector_init(ZoneCollector *collector);
void zone_collector_add(ZoneCollector *collector, const char *name, const char *value);
// The complete zones in index order, alarm temperatures in degrees Celsius;
// returns their number. A zone missing a field, or with a malformed one
// (Emissivity included), is left out; a zone without Emissivity gets
// kDefaultEmissivity.
int zone_collector_finish(const ZoneCollector &collector, ZoneConfig (&zones)[kMaxZones]);

// Reads the zones and the temperature scale from the store in one snapshot,
// waiting at most timeout_seconds for a lock. Returns a TresselError;
// `zones`, *count and *fahrenheit are changed only on success.
int32_t store_zones(ZoneConfig (&zones)[kMaxZones], int *count, bool *fahrenheit,
                    int32_t timeout_seconds);

}  // namespace imagecontrol
