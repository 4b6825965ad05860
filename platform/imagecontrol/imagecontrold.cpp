// imagecontrold: the simulated image-control service. Owns
// IMAGE_CONTROL_SERVICE on a message bus and serves the properties
// ZoneTemperatures (read) and SpotTemperature (read and write) of the
// simulated camera at IMAGE_CONTROL_PATH. The zones it measures are
// the parameter store's zone groups, read again at every frame, or a
// built-in set. With --frames it also publishes every frame in a frame file
// (platform/frames) for the web console.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_file.h"
#include "frontend/image_control_bus.h"
#include "simulation.h"
#include "tressel/store.h"
#include "zone_store.h"

using namespace imagecontrol;

namespace {

constexpr const char kService[] = IMAGE_CONTROL_SERVICE;
constexpr const char kPath[] = IMAGE_CONTROL_PATH;
constexpr const char kIntrospection[] =
    "<node><interface name='" IMAGE_CONTROL_INTERFACE "'>"
    "<property name='" IMAGE_CONTROL_ZONE_TEMPERATURES "' type='s' access='read'/>"
    "<property name='" IMAGE_CONTROL_SPOT_TEMPERATURE "' type='s' access='readwrite'/>"
    "</interface></node>";
// Ten frames a second: a new spot is in the text at once, and its reading
// then follows the scene.
constexpr guint kTickMs = 100;
// The zones are read at every frame and at every read of ZoneTemperatures,
// on the thread that answers the bus (a read takes about 0.15 ms): a store
// that another process holds locked is not waited for; its zones are read
// at a later frame.
constexpr int32_t kStoreTimeoutSeconds = 0;

enum class ZoneSource : uint8_t { Default, Store, BuiltIn };

struct Options {
  GBusType bus = G_BUS_TYPE_SYSTEM;
  const char *address = nullptr;
  uint64_t seed = 1;
  bool fixed = false;
  ZoneSource zones = ZoneSource::Default;
  const char *frames = nullptr;  // the frame file to publish in; none when null
};

struct Service {
  Camera camera;
  gint64 started_us;
  GMainLoop *loop;
  int status;
  bool store_zones;      // read the zones from the store; else the built-in ones
  int32_t store_result;  // the last read's TresselError
  frames::FrameWriter frames;
  bool publishing;        // a frame file is open
  int frames_errno;       // the last failure to publish, said once
};

void usage(FILE *to) {
  fprintf(to,
          "usage: imagecontrold [--system | --session | --address ADDRESS] [--seed N] "
          "[--fixed] [--store-zones | --builtin-zones] [--frames PATH]\n"
          "  --system          the system bus (default; DBUS_SYSTEM_BUS_ADDRESS if set)\n"
          "  --session         the session bus\n"
          "  --address ADDRESS the bus at this D-Bus address\n"
          "  --seed N          the scene's seed (default 1): paths and temperatures\n"
          "  --fixed           a still scene without noise: the same readings every time\n"
          "  --store-zones     the zones of the parameter store at TRESSEL_DB (default\n"
          "                    when TRESSEL_DB is set or %s exists)\n"
          "  --builtin-zones   four built-in demonstration zones (default otherwise)\n"
          "  --frames PATH     publish every frame in a frame file at PATH, best in\n"
          "                    shared memory (%s); removed at exit\n",
          kTresselDefaultPath, frames::kDefaultFramePath);
}

int parse_options(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "--system") == 0) {
      o->bus = G_BUS_TYPE_SYSTEM;
    } else if (strcmp(a, "--session") == 0) {
      o->bus = G_BUS_TYPE_SESSION;
    } else if (strcmp(a, "--address") == 0 && i + 1 < argc) {
      o->address = argv[++i];
    } else if (strcmp(a, "--seed") == 0 && i + 1 < argc) {
      char *end = nullptr;
      errno = 0;
      o->seed = strtoull(argv[++i], &end, 10);
      if (errno != 0 || *end != '\0' || end == argv[i]) return -1;
    } else if (strcmp(a, "--fixed") == 0) {
      o->fixed = true;
    } else if (strcmp(a, "--store-zones") == 0) {
      o->zones = ZoneSource::Store;
    } else if (strcmp(a, "--builtin-zones") == 0) {
      o->zones = ZoneSource::BuiltIn;
    } else if (strcmp(a, "--frames") == 0 && i + 1 < argc) {
      o->frames = argv[++i];
    } else if (strcmp(a, "--help") == 0) {
      usage(stdout);
      exit(0);
    } else {
      return -1;
    }
  }
  return 0;
}

// The store when one is named or the camera's own store file exists.
bool use_store(ZoneSource source) {
  if (source != ZoneSource::Default) return source == ZoneSource::Store;
  const char *named = getenv("TRESSEL_DB");
  return (named != nullptr && named[0] != '\0') || access(kTresselDefaultPath, F_OK) == 0;
}

// Takes the store's zones and scale; on any failure keeps the zones it has
// (none before the first success), and says so once. True when the zones or
// the scale changed.
bool refresh_zones(Service *s) {
  ZoneConfig zones[kMaxZones];
  int count = 0;
  bool fahrenheit = false;
  const int32_t result = store_zones(zones, &count, &fahrenheit, kStoreTimeoutSeconds);
  // Both calls run: the zones and the scale of the readings change together.
  const bool changed = result == TRESSEL_OK && (camera_set_zones(&s->camera, zones, count) |
                                                camera_set_fahrenheit(&s->camera, fahrenheit));
  if (result != TRESSEL_OK && result != s->store_result) {
    fprintf(stderr, "imagecontrold: cannot read the zones from %s (%s); keeping the last ones\n",
            tressel_path(), tressel_error_text(result));
  } else if (result == TRESSEL_OK && s->store_result != TRESSEL_OK) {
    fprintf(stderr, "imagecontrold: reading the zones from %s again\n", tressel_path());
  }
  s->store_result = result;
  return changed;
}

double seconds_since_start(const Service *s) {
  return static_cast<double>(g_get_monotonic_time() - s->started_us) / 1e6;
}

GVariant *get_property(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *name, GError **error, gpointer data) {
  Service *s = static_cast<Service *>(data);
  if (strcmp(name, IMAGE_CONTROL_ZONE_TEMPERATURES) == 0) {
    // Read again here too, so that a zone status right after a change in the
    // store already shows it; the frame stays the last one rendered.
    if (s->store_zones && refresh_zones(s)) camera_measure(&s->camera, seconds_since_start(s));
    return g_variant_new_string(s->camera.zone_temperatures);
  }
  if (strcmp(name, IMAGE_CONTROL_SPOT_TEMPERATURE) == 0) return g_variant_new_string(s->camera.spot.request);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

gboolean set_property(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                      const gchar *name, GVariant *value, GError **error, gpointer data) {
  Service *s = static_cast<Service *>(data);
  // GDBus has already refused read-only properties and wrong types.
  if (strcmp(name, IMAGE_CONTROL_SPOT_TEMPERATURE) != 0 ||
      camera_request_spot(&s->camera, g_variant_get_string(value, nullptr)) != 0) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                "expected X:(x,y),E:emissivity with an emissivity of 1 to 100");
    return FALSE;
  }
  return TRUE;
}

// Puts the current frame in the frame file; a failure is said once, until
// a frame goes out again.
void publish_frame(Service *s) {
  if (!s->publishing) return;
  if (frames::frame_writer_publish(&s->frames, &s->camera.scene.frame[0][0]) == 0) {
    s->frames_errno = 0;
  } else if (errno != s->frames_errno) {
    s->frames_errno = errno;
    fprintf(stderr, "imagecontrold: cannot publish the frame in %s: %s\n", s->frames.path,
            strerror(errno));
  }
}

gboolean tick(gpointer data) {
  Service *s = static_cast<Service *>(data);
  if (s->store_zones) refresh_zones(s);
  camera_tick(&s->camera, seconds_since_start(s));
  publish_frame(s);
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<Service *>(data)->loop);
  return G_SOURCE_REMOVE;
}

void name_acquired(GDBusConnection *, const gchar *, gpointer) {
  printf("imagecontrold: serving %s at %s\n", kService, kPath);
  fflush(stdout);
}

void name_lost(GDBusConnection *connection, const gchar *, gpointer data) {
  Service *s = static_cast<Service *>(data);
  fprintf(stderr, "imagecontrold: %s\n",
          connection ? "the name is owned by another service" : "cannot reach the bus");
  s->status = 1;
  g_main_loop_quit(s->loop);
}

GDBusConnection *connect(const Options &o, GError **error) {
  if (o.address == nullptr) return g_bus_get_sync(o.bus, nullptr, error);
  return g_dbus_connection_new_for_address_sync(
      o.address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (parse_options(argc, argv, &options) != 0) {
    usage(stderr);
    return 2;
  }
  // The camera holds two frames: too large for the stack.
  static Service service;
  camera_init(&service.camera, options.seed, options.fixed);
  service.started_us = g_get_monotonic_time();
  service.store_zones = use_store(options.zones);
  if (service.store_zones) {
    camera_set_zones(&service.camera, nullptr, 0);
    refresh_zones(&service);
    camera_tick(&service.camera, 0.0);
  }
  // The frame file goes on every way out of main, also when the bus fails.
  struct CloseFrames {
    frames::FrameWriter *writer;
    ~CloseFrames() { frames::frame_writer_close(writer); }
  } close_frames{&service.frames};
  if (options.frames != nullptr) {
    if (frames::frame_writer_open(&service.frames, options.frames, kSensorWidth, kSensorHeight) !=
        0) {
      fprintf(stderr, "imagecontrold: cannot create the frame file %s: %s\n", options.frames,
              strerror(errno));
      return 1;
    }
    service.publishing = true;
    publish_frame(&service);
  }
  // Held so that every way out of main releases them.
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  service.loop = loop;

  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = connect(options, &error);
  if (bus == nullptr) {
    fprintf(stderr, "imagecontrold: cannot connect to the bus: %s\n", error->message);
    return 1;
  }
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {nullptr, get_property, set_property, {}};
  if (g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, &service,
                                        nullptr, &error) == 0) {
    fprintf(stderr, "imagecontrold: %s\n", error->message);
    return 1;
  }
  const guint owner = g_bus_own_name_on_connection(bus, kService, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   name_acquired, name_lost, &service, nullptr);
  g_timeout_add(kTickMs, tick, &service);
  g_unix_signal_add(SIGTERM, quit, &service);
  g_unix_signal_add(SIGINT, quit, &service);
  g_main_loop_run(loop);

  g_bus_unown_name(owner);
  return service.status;
}
