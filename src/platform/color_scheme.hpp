#pragma once
// The desktop's colour scheme as its Settings portal tells it (org.freedesktop.appearance
// color-scheme): read once at start, without waiting for the answer, and followed while running.
// GTK's prefer-dark setting carries it to every window and every web view (prefers-color-scheme,
// with its change event). Main thread.
#include <gio/gio.h>

#include <optional>

#include "platform/gobject_ptr.hpp"

namespace vl::platform {

enum class ColorScheme { NoPreference, Dark, Light };

// What a portal value means: the variant's content of ReadOne's answer or of SettingChanged (a
// uint32), or of the older Read's answer (the same one variant deeper). 1 is dark and 2 light;
// 0, any other number and any other type are no preference.
ColorScheme color_scheme_of(GVariant* value);

class DesktopColorScheme {
 public:
  // Asks the portal on the connection and listens for its changes; with no connection it follows
  // nothing. No preference, no portal or no answer leaves GTK's own setting.
  explicit DesktopColorScheme(GDBusConnection* connection);
  ~DesktopColorScheme();
  DesktopColorScheme(const DesktopColorScheme&) = delete;
  DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

 private:
  void read(const char* method, GAsyncReadyCallback done);
  void apply(ColorScheme scheme);
  static void on_read_one(GObject* source, GAsyncResult* result, gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer self);

  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> cancellable_;
  guint subscription_ = 0;
  // GTK's own prefer-dark value, kept while the portal's preference overrides it.
  std::optional<bool> gtk_own_;
};

}  // namespace vl::platform
