/*
 * Exports a tray item over D-Bus with GIO and keeps it registered with the status notifier
 * watcher. create registers the object with callbacks that receive the item itself as user data,
 * then watches the watcher's bus name; each time an owner appears, the item sends
 * RegisterStatusNotifierItem with its path. Host method calls are answered at once and mapped to
 * tray icon events for the handler, while property reads are served from the stored properties.
 * The destructor drops the watch and the registration that hold the item pointer.
 */
#include "platform/status_notifier.hpp"

#include <fmt/format.h>

#include "platform/log.hpp"

namespace vl::platform {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// Introspection data for the one interface served; the vtable callbacks answer the properties and
// methods it declares.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_info() {
  // Parsed once on first use and kept for the process; the XML holds a single interface, hence
  // index 0.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  return node->interfaces[0];
}

GVariant* pixmaps(const StatusNotifierProperties& p) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // One pixmap only: the width, the height and the ARGB bytes as a byte array with element size 1.
  g_variant_builder_add(&builder, "(ii@ay)", p.icon_width, p.icon_height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.icon_argb.data(), p.icon_argb.size(), 1));
  return g_variant_builder_end(&builder);
}

GVariant* tooltip(const StatusNotifierProperties& p) {
  // An empty icon name, no pixmaps, the title, and an empty description.
  return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                       p.title.c_str(), "");
}

}  // namespace

std::vector<std::uint8_t> argb32_from_rgba(std::span<const std::uint8_t> rgba) {
  // Rounds down to whole pixels: 10 input bytes give 8 output bytes, and the last two are dropped.
  std::vector<std::uint8_t> argb(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    // Moves alpha to the front: RGBA bytes 10,20,30,255 become 255,10,20,30.
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

std::optional<TrayIconEvent> icon_event_for(std::string_view method) {
  using E = TrayIconEvent;
  if (method == "Activate") return E{E::Kind::Click, E::Button::Left, E::ButtonState::Up};
  if (method == "SecondaryActivate") return E{E::Kind::Click, E::Button::Middle, E::ButtonState::Up};
  if (method == "ContextMenu") return E{E::Kind::Click, E::Button::Right, E::ButtonState::Up};
  return std::nullopt;
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* connection,
                                                                         std::string object_path,
                                                                         StatusNotifierProperties properties,
                                                                         IconHandler on_icon) {
  // Plain new because the constructor is private, so make_unique could not reach it.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->connection_ = GObjectPtr<GDBusConnection>::ref(connection);
  item->path_ = std::move(object_path);
  item->properties_ = std::move(properties);
  item->on_icon_ = std::move(on_icon);

  // No set_property callback, as every property is read-only.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method, &StatusNotifierItem::on_get_property,
                                              nullptr, {}};
  g_autoptr(GError) error = nullptr;
  // The raw item pointer becomes the callbacks' user data with no free function; the destructor
  // unregisters before the object is freed.
  item->registration_ = g_dbus_connection_register_object(connection, item->path_.c_str(), item_info(), &vtable,
                                                          item.get(), nullptr, &error);
  if (!item->registration_) {
    return fail(fmt::format("the tray could not be exported: {}", error->message));
  }
  // GIO reports the name's current state once at start, so on_watcher_appeared also fires for a
  // watcher that already runs, and again for each new owner.
  item->watch_ = g_bus_watch_name_on_connection(connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &StatusNotifierItem::on_watcher_appeared,
                                                &StatusNotifierItem::on_watcher_vanished, item.get(), nullptr);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Zero means that step never happened, as when registration failed and create returned early.
  if (watch_) g_bus_unwatch_name(watch_);
  if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Every call, Scroll included, gets an empty reply before the handler runs, so the host never
  // waits on the handler.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (auto event = icon_event_for(method); event && self->on_icon_) self->on_icon_(*event);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError** error, gpointer data) {
  const auto& p = static_cast<StatusNotifierItem*>(data)->properties_;
  const std::string_view property = name;
  // Category and Status are constants; the others come from the properties given at creation.
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(p.id.c_str());
  if (property == "Title") return g_variant_new_string(p.title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "IconPixmap") return pixmaps(p);
  if (property == "ToolTip") return tooltip(p);
  if (property == "Menu") return g_variant_new_object_path(p.menu_path.c_str());
  if (property == "ItemIsMenu") return g_variant_new_boolean(p.item_is_menu);
  // Any other name gets an unknown-property error and a null value.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner,
                                             gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Calls the current owner's unique name, so a restarted watcher gets its own registration; -1
  // selects the default timeout.
  g_dbus_connection_call(
      connection, owner, watcher_path, watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", self->path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The reply may come after the item is gone: the callback owns a copy of the log target.
        std::unique_ptr<std::string> log_target(static_cast<std::string*>(data));
        g_autoptr(GError) error = nullptr;
        // The empty reply is only released; only an error matters here.
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
          g_variant_unref(reply);
        if (!error) return;
        log::warn(*log_target, "tray: the status notifier watcher did not take the item: {}", error->message);
      },
      new std::string(self->properties_.log_target));
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Only logs: the item stays exported, and the watch registers it again when an owner appears.
  log::info(self->properties_.log_target, "tray: no status notifier watcher on the session bus; the icon shows once a tray host starts");
}

}  // namespace vl::platform
