/*
 * The constructor opens a session-bus connection of its own, installs answer as a filter with this
 * as its data, and requests org.freedesktop.secrets without queueing. answer replies to each
 * incoming method call itself, logs it in calls_ under guard_, and consumes the message. The test
 * thread reads that log through calls(). The destructor closes the connection, which releases the
 * name.
 */
#include "support/plain_secret_service.hpp"

namespace vl::test {

// Every call is answered here, on the connection's own thread, before GDBus could answer it.
GDBusMessage* PlainSecretService::answer(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                         gpointer self) {
  // Outgoing messages, and incoming replies and signals, pass through untouched.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  // A call may carry no interface or no member. The empty string keeps the key well formed; a Ping
  // with no interface is logged as ".Ping".
  const std::string interface = g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
  const std::string member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
  std::string call = interface + "." + member;

  GDBusMessage* reply = nullptr;
  GVariant* body = g_dbus_message_get_body(message);
  // The type check guarantees that child 0 is a string, so algorithm is never null below.
  if (call == "org.freedesktop.Secret.Service.OpenSession" && body &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(sv)"))) {
    const gchar* algorithm = nullptr;
    g_variant_get_child(body, 0, "&s", &algorithm);
    // For example, "org.freedesktop.Secret.Service.OpenSession plain".
    call += std::string(" ") + algorithm;
    if (std::string(algorithm) == "plain") {
      reply = g_dbus_message_new_method_reply(message);
      // The plain session returns an empty output value and the path of the session object.
      g_dbus_message_set_body(reply, g_variant_new("(vo)", g_variant_new_string(""),
                                                   "/org/freedesktop/secrets/session/plain"));
    } else {
      // Any other algorithm, an encrypted one included, is refused.
      reply = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.NotSupported",
                                              "only the plain session is offered");
    }
  } else {
    reply = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.UnknownMethod", "not offered");
  }
  {
    auto* service = static_cast<PlainSecretService*>(self);
    // The filter thread writes here while the test thread may be reading through calls().
    std::lock_guard lock(service->guard_);
    service->calls_.push_back(call);
  }
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  // The filter owns the message. Unreferencing it and returning nullptr means GDBus never
  // processes it further.
  g_object_unref(message);
  return nullptr;
}

PlainSecretService::PlainSecretService() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) return;
  // Installed before the name is requested, so no call to the new name can get past it.
  g_dbus_connection_add_filter(connection_, answer, this, nullptr);
  // With do-not-queue, the request fails instead of waiting when another owner holds the name.
  // Only the primary-owner reply counts as owning it.
  constexpr guint32 do_not_queue = 4, primary_owner = 1;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 result = 0;
  // If the call fails or its 5 s timeout passes, result stays 0 and owns_ is false.
  if (reply) g_variant_get(reply, "(u)", &result);
  owns_ = result == primary_owner;
}

PlainSecretService::~PlainSecretService() {
  // Nothing to close when the constructor stopped before connecting.
  if (!connection_) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

std::vector<std::string> PlainSecretService::calls() const {
  std::lock_guard lock(guard_);
  return calls_;
}

}  // namespace vl::test
