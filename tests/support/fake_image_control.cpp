// A programmable stand-in for the image-control service, for the tests. It
// owns IMAGE_CONTROL_SERVICE on the bus it is given and answers Properties
// "Get" and "Set" at IMAGE_CONTROL_PATH as the files of its control
// folder say, re-read at every call:
//   texts  one ZoneTemperatures text per line; read N answers line N, the
//          last line answers every later read (no file: "E")
//   get    "fail" answers every Get with an error, "hang" never answers,
//          "int" answers an integer instead of a string
//   set    "fail" or "hang", as for get
// and records what it was sent:
//   reads  the number of Gets of ZoneTemperatures so far
//   spot   the last text Set to SpotTemperature
// It prints "ready" on standard output once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/image_control_bus.h"

namespace {

constexpr const char kService[] = IMAGE_CONTROL_SERVICE;
constexpr const char kPath[] = IMAGE_CONTROL_PATH;
constexpr const char kIntrospection[] =
    "<node><interface name='org.freedesktop.DBus.Properties'>"
    "<method name='Get'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Set'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='in'/></method>"
    "</interface></node>";

std::string control_dir;

std::string read_file(const std::string &name, const std::string &fallback) {
  std::ifstream in(control_dir + "/" + name, std::ios::binary);
  if (!in) return fallback;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string &name, const std::string &content) {
  const std::string path = control_dir + "/" + name;
  const std::string temporary = path + ".new";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
  std::rename(temporary.c_str(), path.c_str());
}

std::string mode(const char *name) {
  std::string m = read_file(name, "");
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

std::string text_for_read(long index) {
  std::vector<std::string> lines;
  std::stringstream texts(read_file("texts", "E\n"));
  for (std::string line; std::getline(texts, line);) lines.push_back(line);
  if (lines.empty()) return "";
  return lines[static_cast<size_t>(index) < lines.size() ? index : lines.size() - 1];
}

// Applies the control file's mode; true when the call has been dealt with.
bool scripted_fault(const std::string &m, GDBusMethodInvocation *invocation) {
  if (m == "fail") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "scripted failure");
    return true;
  }
  if (m == "hang") {
    g_object_ref(invocation);  // kept, never answered
    return true;
  }
  return false;
}

void on_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
             GVariant *parameters, GDBusMethodInvocation *invocation, gpointer) {
  const gchar *interface_name = nullptr;
  const gchar *property = nullptr;
  if (g_strcmp0(method, "Get") == 0) {
    g_variant_get(parameters, "(&s&s)", &interface_name, &property);
  } else {
    GVariant *value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &interface_name, &property, &value);
    const bool is_spot = g_strcmp0(interface_name, IMAGE_CONTROL_INTERFACE) == 0 &&
                         g_strcmp0(property, IMAGE_CONTROL_SPOT_TEMPERATURE) == 0 &&
                         g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
    if (is_spot) write_file("spot", g_variant_get_string(value, nullptr));
    g_variant_unref(value);
    if (!is_spot) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.InvalidArgs", "not a writable property");
    } else if (!scripted_fault(mode("set"), invocation)) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    return;
  }
  if (g_strcmp0(interface_name, IMAGE_CONTROL_INTERFACE) != 0 || g_strcmp0(property, IMAGE_CONTROL_ZONE_TEMPERATURES) != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
    return;
  }
  const long reads = std::atol(read_file("reads", "0").c_str());
  write_file("reads", std::to_string(reads + 1));
  const std::string m = mode("get");
  if (scripted_fault(m, invocation)) return;
  GVariant *value = m == "int" ? g_variant_new_int32(42)
                               : g_variant_new_string(text_for_read(reads).c_str());
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s BUS-ADDRESS CONTROL-FOLDER\n", argv[0]);
    return 2;
  }
  control_dir = argv[2];
  GError *error = nullptr;
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    fprintf(stderr, "cannot connect: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr,
                                        nullptr, &error) == 0) {
    fprintf(stderr, "cannot register: %s\n", error->message);
    return 1;
  }
  GVariant *owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kService, 4u /* DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (owned != nullptr) g_variant_get(owned, "(u)", &result);
  if (result != 1 /* PRIMARY_OWNER */) {
    fprintf(stderr, "cannot own %s\n", kService);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
