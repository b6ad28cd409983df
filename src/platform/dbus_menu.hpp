#pragma once
// A menu exported on the session bus as com.canonical.dbusmenu (libdbusmenu-glib), for a tray
// host to draw. Activations of its items go to the application-wide menu handlers (menu.hpp).
// Main thread.
#include <string>

#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/menu.hpp"

typedef struct _DbusmenuServer DbusmenuServer;

namespace vl::platform {

class DbusMenu {
 public:
  // Exports the menu at the object path.
  DbusMenu(const AppHandle& app, std::string object_path, const menu::Menu& menu);
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Replaces the whole exported menu. The server holds the only reference to each menu tree and
  // drops the old one here. Predefined entries mean nothing in such a menu and are left out.
  void set(const menu::Menu& menu);

  const std::string& object_path() const { return path_; }

 private:
  AppHandle app_;
  std::string path_;
  GObjectPtr<DbusmenuServer> server_;
};

}  // namespace vl::platform
