/*
 * Asks the session bus daemon, through one blocking NameHasOwner call, whether a name currently
 * has an owner.
 */
#include "support/bus_name.hpp"

#include <gio/gio.h>

namespace vl::test {

bool name_has_owner(const char* name) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // A failed or timed-out call (2000 ms) leaves reply null, so the answer stays false.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

}  // namespace vl::test
