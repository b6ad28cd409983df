#include "support/mute_service.hpp"

namespace vl::test {
namespace {

// Every call to the service is dropped before GDBus could answer it (even the standard
// interfaces it answers on its own), so callers wait for an answer that never comes.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  ++*static_cast<std::atomic<int>*>(calls);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

MuteService::MuteService(const char* name) {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) return;
  g_dbus_connection_add_filter(connection_, drop_calls, &calls_, nullptr);
  constexpr guint32 do_not_queue = 4, primary_owner = 1;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  owns_ = result == primary_owner;
}

MuteService::~MuteService() {
  if (!connection_) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

}  // namespace vl::test
