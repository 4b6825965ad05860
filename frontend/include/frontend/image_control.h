// The client of the image-control service (IMAGE_CONTROL_SERVICE on the
// D-Bus system bus): one proxy per run, string properties read and written
// through org.freedesktop.DBus.Properties. GLib stays inside this module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/image_control_bus.h"

// A GDBusProxy, opaque to callers. Opened once per run and never released:
// it lives until the program exits.
struct ImageControlProxy;

// A property value as the programs hold it: 255 characters and the NUL.
constexpr size_t kImageControlValueSize = 256;

constexpr const char kZoneTemperatures[] = IMAGE_CONTROL_ZONE_TEMPERATURES;
constexpr const char kSpotTemperature[] = IMAGE_CONTROL_SPOT_TEMPERATURE;

// Opens the proxy on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
// Stores the proxy, or null, in *proxy; 0 when there is one, else -1.
int32_t open_image_control_proxy(ImageControlProxy **proxy);

// One Properties "Get" of the string property `name` (5000 ms at most),
// copied with its NUL into `value`. -1 when the call fails, when the value is
// not a string, or when it is longer than 255 characters (a cut value could
// report a cut temperature); `value` is then left empty.
int32_t read_image_control_property(ImageControlProxy *proxy, const char *name,
                                    char (&value)[kImageControlValueSize]);

// One Properties "Set" of the string property `name` to `text` (5000 ms at
// most). 0 when the service accepted it, else -1.
int32_t write_image_control_property(ImageControlProxy *proxy, const char *name,
                                     const char *text);
