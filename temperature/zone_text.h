// Zone status's reading of the image-control service's ZoneTemperatures text
// into its answer; apart from the program so that the fuzz target runs the
// same code.
#pragma once

#include <cstdint>

#include "frontend/envelope.h"

// Answers the zone list in `value` (a ZoneTemperatures text, cut into tokens
// in place): the success body with every zone, or "Error" for an empty list
// and for a text it cannot read. 0 after the success and the empty list, -1
// after a text it cannot read.
int32_t answer_zone_status(char *value, SchemaVersion version);
