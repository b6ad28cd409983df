#include "platform/notifications.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>

#include "platform/log.hpp"

namespace vl::platform::notifications {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

// Whether the server reads markup in bodies. A failed read is asked again with the next
// notification: a server that starts after the client still gets its texts as they are.
enum class Markup { Unknown, Asking, Read, Plain };
Markup server_markup = Markup::Unknown;  // main thread only

struct Notification {
  std::string summary;
  std::string body;
};

std::string display_text(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) {
    server_markup = Markup::Unknown;
    return;
  }
  g_autofree const gchar** caps = nullptr;
  g_variant_get(reply, "(^a&s)", &caps);
  server_markup = g_strv_contains(caps, "body-markup") ? Markup::Read : Markup::Plain;
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) log::warn(log::shell_target(), "notification not shown: {}", display_text(error));
}

// The application's id, when it has one.
const char* application_id() {
  GApplication* app = g_application_get_default();
  return app ? g_application_get_application_id(app) : nullptr;
}

void send(GDBusConnection* bus, const Notification& n) {
  if (server_markup == Markup::Unknown) {
    server_markup = Markup::Asking;
    g_dbus_connection_call(bus, service_name, service_path, service_name, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, nullptr);
  }
  // A server that reads markup would take "<" and "&" of the page's text as markup (the summary
  // is always plain text).
  g_autofree gchar* escaped = server_markup == Markup::Plain
                                  ? nullptr
                                  : g_markup_escape_text(n.body.c_str(), static_cast<gssize>(n.body.size()));
  const char* id = application_id();
  const char* name = id ? id : g_get_prgname();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  if (id) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id));
  GVariant* args = g_variant_new("(susssasa{sv}i)", name ? name : "", 0u, "", n.summary.c_str(),
                                 escaped ? escaped : n.body.c_str(), nullptr, &hints, -1);
  g_dbus_connection_call(bus, service_name, service_path, service_name, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Notification> n(static_cast<Notification*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (!bus) return log::warn(log::shell_target(), "notification not shown: {}", error->message);
  send(bus, *n);
}

}  // namespace

void show(std::string summary, std::string body) {
  // Even the bus is reached without waiting: the client's own connection, or a new one made in
  // the background.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Notification{std::move(summary), std::move(body)});
}

}  // namespace vl::platform::notifications
