#include "platform/notifications.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/gobject_ptr.hpp"
#include "platform/log.hpp"

namespace vl::platform::notifications {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

// Whether the server reads markup in bodies. A failed read is asked again with the next
// notification: a server that starts after the client still gets its texts as they are.
enum class Markup { Unknown, Asking, Read, Plain };
Markup server_markup = Markup::Unknown;  // main thread only

// One notification waiting for the service. It is answered once: by the service's reply or by
// its deadline, whichever comes first; the deadline also cancels what is still in flight, so a
// service that never answers holds nothing of it.
struct Pending {
  std::string summary;
  std::string body;
  Done done;  // empty once answered
  GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  guint deadline = 0;
};
using PendingPtr = std::shared_ptr<Pending>;

std::size_t waiting = 0;  // main thread only

void finish(Pending& p, Status outcome) {
  if (!p.done) return;
  --waiting;
  if (p.deadline) g_source_remove(std::exchange(p.deadline, 0u));
  std::exchange(p.done, nullptr)(std::move(outcome));
}

gboolean on_deadline(gpointer data) {
  Pending& p = **static_cast<PendingPtr*>(data);
  p.deadline = 0;
  g_cancellable_cancel(p.cancel.get());
  // The service may still take it and show it later: it is not known to be lost.
  log::warn(log::shell_target(),
            "the notification service did not answer within 10 s; the notification may still be shown");
  finish(p, fail(std::string(TIMEOUT_TEXT)));
  return G_SOURCE_REMOVE;
}

// The user data of one asynchronous step: a reference to the notification it belongs to.
gpointer hold(const PendingPtr& p) { return new PendingPtr(p); }
PendingPtr take(gpointer data) {
  std::unique_ptr<PendingPtr> held(static_cast<PendingPtr*>(data));
  return std::move(*held);
}

void refused(Pending& p, GError* error) {
  if (!p.done) return;  // answered at its deadline already
  g_dbus_error_strip_remote_error(error);
  log::warn(log::shell_target(), "notification not shown: {}", error->message);
  finish(p, fail(error->message));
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

void on_taken(GObject* bus, GAsyncResult* result, gpointer data) {
  PendingPtr p = take(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply)
    finish(*p, {});
  else
    refused(*p, error);
}

// The application's id, when it has one.
const char* application_id() {
  GApplication* app = g_application_get_default();
  return app ? g_application_get_application_id(app) : nullptr;
}

void send(GDBusConnection* bus, PendingPtr p) {
  if (server_markup == Markup::Unknown) {
    server_markup = Markup::Asking;
    g_dbus_connection_call(bus, service_name, service_path, service_name, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, nullptr);
  }
  // A server that reads markup would take "<" and "&" of the page's text as markup (the summary
  // is always plain text).
  g_autofree gchar* escaped = server_markup == Markup::Plain
                                  ? nullptr
                                  : g_markup_escape_text(p->body.c_str(), static_cast<gssize>(p->body.size()));
  const char* id = application_id();
  const char* name = id ? id : g_get_prgname();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  if (id) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id));
  GVariant* args = g_variant_new("(susssasa{sv}i)", name ? name : "", 0u, "", p->summary.c_str(),
                                 escaped ? escaped : p->body.c_str(), nullptr, &hints, -1);
  g_dbus_connection_call(bus, service_name, service_path, service_name, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, p->cancel.get(), on_taken, hold(p));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  PendingPtr p = take(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (!bus) return refused(*p, error);
  if (p->done) send(bus, std::move(p));
}

}  // namespace

void show(std::string summary, std::string body, Done done) {
  if (waiting >= MAX_WAITING) return done(fail(std::string(BUSY_TEXT)));
  ++waiting;
  auto p = std::make_shared<Pending>(Pending{std::move(summary), std::move(body), std::move(done)});
  p->deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ANSWER_TIMEOUT.count() * 1000), on_deadline,
                                   hold(p), [](gpointer data) { take(data); });
  // Even the bus is reached without waiting: the client's own connection, or a new one made in
  // the background.
  g_bus_get(G_BUS_TYPE_SESSION, p->cancel.get(), on_bus, hold(p));
}

}  // namespace vl::platform::notifications
