#pragma once
// The desktop's colour scheme as its Settings portal tells it (org.freedesktop.appearance
// color-scheme): read once at start, without waiting for the answer, and followed while running.
// GTK's prefer-dark setting carries it to every window and every web view (prefers-color-scheme,
// with its change event). It is set only when the scheme changes, and a burst of changes is
// applied once, with its last value. Main thread.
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
  // A changed value waits until the portal has been quiet for a moment (or a burst has gone on
  // for a second), then the last one is applied.
  void follow(ColorScheme scheme);
  void apply(ColorScheme scheme);
  static void on_read_one(GObject* source, GAsyncResult* result, gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer self);
  static gboolean on_settle(gpointer self);

  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> cancellable_;
  guint subscription_ = 0;
  // GTK's own prefer-dark value, kept while the portal's preference overrides it.
  std::optional<bool> gtk_own_;
  ColorScheme applied_ = ColorScheme::NoPreference;
  // The burst of changes being followed: its last value, its start (monotonic microseconds),
  // whether a change came since the timer's last tick, and the timer.
  ColorScheme pending_ = ColorScheme::NoPreference;
  gint64 burst_start_ = 0;
  bool fresh_ = false;
  guint settle_ = 0;
};

}  // namespace vl::platform
