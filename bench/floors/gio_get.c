/* The cheapest image-control read: one proxy on the system bus, one
   Properties "Get" of ZoneTemperatures, one fixed response. The zone status
   program is measured against it. */
#include <gio/gio.h>
#include <stdio.h>

#include "frontend/image_control_bus.h"

int main(void) {
  GError *error = NULL;
  GDBusProxy *proxy = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, NULL,
      IMAGE_CONTROL_SERVICE, IMAGE_CONTROL_PATH,
      "org.freedesktop.DBus.Properties", NULL, &error);
  if (proxy == NULL) {
    g_error_free(error);
    return 1;
  }
  GVariant *reply = g_dbus_proxy_call_sync(
      proxy, "Get", g_variant_new("(ss)", IMAGE_CONTROL_INTERFACE, IMAGE_CONTROL_ZONE_TEMPERATURES),
      G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (reply == NULL) {
    g_error_free(error);
    return 1;
  }
  g_variant_unref(reply);
  fputs("Status: 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Floor/>\r\n",
        stdout);
  return 0;
}
