#include "platform/color_scheme.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace vl::platform {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* prefer_dark = "gtk-application-prefer-dark-theme";
// How long the portal is quiet before a burst of changes is applied, and how long a burst that
// goes on waits at most.
constexpr guint settle_ms = 100;
constexpr gint64 longest_wait_us = G_USEC_PER_SEC;

// The value of a "(v)" answer; null without one.
GVariant* answer_value(GVariant* reply) {
  GVariant* value = nullptr;
  if (reply) g_variant_get(reply, "(v)", &value);
  return value;
}

}  // namespace

ColorScheme color_scheme_of(GVariant* value) {
  g_autoptr(GVariant) inner = nullptr;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = inner = g_variant_get_variant(value);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return ColorScheme::NoPreference;
  switch (g_variant_get_uint32(value)) {
    case 1: return ColorScheme::Dark;
    case 2: return ColorScheme::Light;
    default: return ColorScheme::NoPreference;
  }
}

DesktopColorScheme::DesktopColorScheme(GDBusConnection* connection)
    : connection_(GObjectPtr<GDBusConnection>::ref(connection)), cancellable_(g_cancellable_new()) {
  if (!connection_) return;
  // Subscribed before the first read, so that no change falls between the two.
  subscription_ = g_dbus_connection_signal_subscribe(connection_.get(), portal_name, settings_interface,
                                                     "SettingChanged", portal_path, appearance,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, this, nullptr);
  read("ReadOne", &on_read_one);
}

DesktopColorScheme::~DesktopColorScheme() {
  g_cancellable_cancel(cancellable_.get());
  if (subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
  if (settle_) g_source_remove(settle_);
}

void DesktopColorScheme::read(const char* method, GAsyncReadyCallback done) {
  // The bus may start the portal on demand (a client started with the session can come before
  // it); the call is asynchronous, so that delays nothing. An answer of another type is an error.
  g_dbus_connection_call(connection_.get(), portal_name, portal_path, settings_interface, method,
                         g_variant_new("(ss)", appearance, color_scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), done, this);
}

void DesktopColorScheme::on_read_one(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the follower is gone
  auto* self = static_cast<DesktopColorScheme*>(data);
  // A portal older than ReadOne has only Read.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return self->read("Read", &on_read);
  g_autoptr(GVariant) value = answer_value(reply);
  self->apply(color_scheme_of(value));
}

void DesktopColorScheme::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  g_autoptr(GVariant) value = answer_value(reply);
  static_cast<DesktopColorScheme*>(data)->apply(color_scheme_of(value));
}

void DesktopColorScheme::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                            GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) != appearance || std::string_view(key) != color_scheme_key) return;
  static_cast<DesktopColorScheme*>(data)->follow(color_scheme_of(value));
}

void DesktopColorScheme::follow(ColorScheme scheme) {
  pending_ = scheme;
  if (settle_) {
    fresh_ = true;
    return;
  }
  burst_start_ = g_get_monotonic_time();
  fresh_ = false;
  settle_ = g_timeout_add(settle_ms, &on_settle, this);
}

gboolean DesktopColorScheme::on_settle(gpointer data) {
  auto* self = static_cast<DesktopColorScheme*>(data);
  if (self->fresh_ && g_get_monotonic_time() - self->burst_start_ < longest_wait_us) {
    self->fresh_ = false;
    return G_SOURCE_CONTINUE;
  }
  self->settle_ = 0;
  self->apply(self->pending_);
  return G_SOURCE_REMOVE;
}

void DesktopColorScheme::apply(ColorScheme scheme) {
  // Each set restyles every window and page, even to the value it has.
  if (scheme == applied_) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  applied_ = scheme;
  if (scheme == ColorScheme::NoPreference) {
    if (gtk_own_) g_object_set(settings, prefer_dark, gboolean(*gtk_own_), nullptr);
    gtk_own_.reset();
    return;
  }
  if (!gtk_own_) {
    gboolean own = FALSE;
    g_object_get(settings, prefer_dark, &own, nullptr);
    gtk_own_ = own;
  }
  g_object_set(settings, prefer_dark, gboolean(scheme == ColorScheme::Dark), nullptr);
}

}  // namespace vl::platform
