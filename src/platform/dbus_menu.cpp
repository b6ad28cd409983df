#include "platform/dbus_menu.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <vector>

namespace vl::platform {

namespace {

using ItemPtr = GObjectPtr<DbusmenuMenuitem>;

// What an item's activation needs; freed with the item.
struct Activation {
  AppHandle app;
  std::string id;  // a C++ string: ids may hold any character, NUL included
};

void on_activated(DbusmenuMenuitem*, guint /*timestamp*/, gpointer data) {
  // A copy: a handler may replace the menu, and with it this item and its data.
  const Activation activation = *static_cast<const Activation*>(data);
  menu::dispatch_menu_event(activation.app, activation.id);
}

ItemPtr build(const menu::Entry& entry, const AppHandle& app);

void append_all(DbusmenuMenuitem* parent, const std::vector<menu::Entry>& entries, const AppHandle& app) {
  for (const auto& entry : entries) {
    if (entry.kind == menu::Entry::Kind::Predefined) continue;
    ItemPtr child = build(entry, app);
    dbusmenu_menuitem_child_append(parent, child.get());  // the parent takes its own reference
  }
}

// Labels are read with mnemonics over the bus: a literal underscore is written twice.
void set_label(DbusmenuMenuitem* item, const std::string& label) {
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu::display_label(label, true).c_str());
}

ItemPtr build(const menu::Entry& entry, const AppHandle& app) {
  using Kind = menu::Entry::Kind;
  ItemPtr item(dbusmenu_menuitem_new());
  switch (entry.kind) {
    case Kind::Separator:
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      return item;
    case Kind::Submenu:
      set_label(item.get(), entry.label);
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      append_all(item.get(), entry.entries, app);
      break;
    case Kind::Item:
    case Kind::Predefined:  // never reached: append_all leaves them out
      set_label(item.get(), entry.label);
      g_signal_connect_data(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                            new Activation{app, entry.id},
                            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
      break;
  }
  dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
  return item;
}

}  // namespace

DbusMenu::DbusMenu(const AppHandle& app, std::string object_path, const menu::Menu& menu)
    : app_(app), path_(std::move(object_path)), server_(dbusmenu_server_new(path_.c_str())) {
  set(menu);
}

void DbusMenu::set(const menu::Menu& menu) {
  ItemPtr root(dbusmenu_menuitem_new());
  append_all(root.get(), menu.entries, app_);
  dbusmenu_server_set_root(server_.get(), root.get());  // the server takes its own reference, drops the old tree
}

}  // namespace vl::platform
