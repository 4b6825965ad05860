// The image-control client: a GDBusProxy on the service's Properties
// interface, with one blocking call per exchange.
#include "frontend/image_control.h"

#include <gio/gio.h>

#include <cstring>

namespace {

constexpr const char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// Every exchange blocks for at most this long; a service that never answers
// ends the run after it.
constexpr int kCallTimeoutMs = 5000;

// Owns one GLib reference and releases it on every path out of a scope.
template <typename T, void (*Release)(T *)>
class Held {
 public:
  Held() = default;
  explicit Held(T *p) : p_(p) {}
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ~Held() {
    if (p_ != nullptr) Release(p_);
  }
  T *get() const { return p_; }
  // The slot a GIO call fills: null before the call.
  T **out() { return &p_; }

 private:
  T *p_ = nullptr;
};

using HeldError = Held<GError, g_error_free>;
using HeldVariant = Held<GVariant, g_variant_unref>;

GDBusProxy *as_gdbus(ImageControlProxy *proxy) { return reinterpret_cast<GDBusProxy *>(proxy); }

}  // namespace

int32_t open_image_control_proxy(ImageControlProxy **proxy) {
  HeldError error;
  GDBusProxy *opened = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr, IMAGE_CONTROL_SERVICE,
      IMAGE_CONTROL_PATH, kPropertiesInterface, nullptr, error.out());
  *proxy = reinterpret_cast<ImageControlProxy *>(opened);
  return opened != nullptr ? 0 : -1;
}

int32_t read_image_control_property(ImageControlProxy *proxy, const char *name,
                                    char (&value)[kImageControlValueSize]) {
  value[0] = '\0';
  HeldError error;
  // The floating parameter tuple is consumed by the call.
  HeldVariant reply(g_dbus_proxy_call_sync(as_gdbus(proxy), "Get",
                                           g_variant_new("(ss)", IMAGE_CONTROL_INTERFACE, name),
                                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                           error.out()));
  // A service that answers another type would make g_variant_get complain on
  // standard error; such a reply is a failed read.
  if (reply.get() == nullptr || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) {
    return -1;
  }
  HeldVariant inner;
  g_variant_get(reply.get(), "(v)", inner.out());
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) return -1;
  const char *text = g_variant_get_string(inner.get(), nullptr);
  const size_t length = strnlen(text, sizeof value);
  if (length >= sizeof value) return -1;
  memcpy(value, text, length + 1);
  return 0;
}

int32_t write_image_control_property(ImageControlProxy *proxy, const char *name,
                                     const char *text) {
  HeldError error;
  // The parameter tuple and the string variant inside it are floating: the
  // call consumes them.
  HeldVariant reply(g_dbus_proxy_call_sync(
      as_gdbus(proxy), "Set",
      g_variant_new("(ssv)", IMAGE_CONTROL_INTERFACE, name, g_variant_new_string(text)),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
  return reply.get() != nullptr ? 0 : -1;
}
