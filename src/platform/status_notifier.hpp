#pragma once
// One org.kde.StatusNotifierItem object on the session bus, registered by its object path with
// the org.kde.StatusNotifierWatcher whenever one owns its name: at once, when one appears later,
// and again after it restarts. With no watcher on the bus the item stays exported. Main thread.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gobject_ptr.hpp"
#include "platform/result.hpp"
#include "platform/tray.hpp"

namespace vl::platform {

struct StatusNotifierProperties {
  std::string id;
  std::string title;    // also the tooltip's title
  std::vector<std::uint8_t> icon_argb;  // ARGB32, network byte order
  std::int32_t icon_width = 0, icon_height = 0;
  std::string menu_path;
  bool item_is_menu = false;
  std::string log_target;  // the target of the item's log lines; not exported
};

// The icon pixels of the protocol (ARGB32 in network byte order) from RGBA ones.
std::vector<std::uint8_t> argb32_from_rgba(std::span<const std::uint8_t> rgba);

// The icon event a host's method call stands for; none for Scroll and unknown methods.
std::optional<TrayIconEvent> icon_event_for(std::string_view method);

class StatusNotifierItem {
 public:
  using IconHandler = std::function<void(const TrayIconEvent&)>;

  // Exports the item at the object path and starts watching for the watcher.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* connection, std::string object_path,
                                                            StatusNotifierProperties properties, IconHandler on_icon);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem() = default;
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);

  GObjectPtr<GDBusConnection> connection_;
  std::string path_;
  StatusNotifierProperties properties_;
  IconHandler on_icon_;
  unsigned registration_ = 0;
  unsigned watch_ = 0;
};

}  // namespace vl::platform
