#include "platform/tray.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/app.hpp"

namespace vl::platform {

namespace {

// The indicator library's entry points; loaded once, at the first tray.
struct Indicator {
  using New = GObject* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetTitle = void (*)(GObject*, const char*);
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
};
constexpr int category_application_status = 0;
constexpr int status_active = 1;

Result<Indicator> load_indicator() {
  static const Result<Indicator> loaded = []() -> Result<Indicator> {
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail(fmt::format("tray library not available: {}", dlerror()));
    Indicator ind;
    ind.create = reinterpret_cast<Indicator::New>(dlsym(lib, "app_indicator_new"));
    ind.set_status = reinterpret_cast<Indicator::SetStatus>(dlsym(lib, "app_indicator_set_status"));
    ind.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    ind.set_title = reinterpret_cast<Indicator::SetTitle>(dlsym(lib, "app_indicator_set_title"));
    if (!ind.create || !ind.set_status || !ind.set_menu || !ind.set_title)
      return fail("tray library not available: missing entry points");
    return ind;
  }();
  return loaded;
}

struct Tray {
  AppHandle app;
  GObject* indicator = nullptr;  // owned
  GtkWidget* menu = nullptr;     // owned by its own popup window; destroyed on replacement

  explicit Tray(AppHandle a) : app(std::move(a)) {}
  ~Tray() {
    if (indicator) g_object_unref(indicator);
    if (menu) gtk_widget_destroy(menu);
  }
};

// The trays by id; main thread only. They live until the process ends (never torn down after
// the toolkit at exit).
std::map<std::string, std::unique_ptr<Tray>, std::less<>>& trays() {
  static auto* registry = new std::map<std::string, std::unique_ptr<Tray>, std::less<>>();
  return *registry;
}

constexpr const char* id_key = "vl-menu-id";

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), id_key));
  if (id) menu::dispatch_menu_event(tray->app, *id);
}

void fill(GtkMenuShell* shell, const std::vector<menu::Entry>& entries, Tray* tray) {
  using Kind = menu::Entry::Kind;
  for (const auto& e : entries) {
    GtkWidget* widget = nullptr;
    switch (e.kind) {
      case Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case Kind::Predefined: continue;  // none means anything in a tray menu
      case Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(menu::display_label(e.label, false).c_str());
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), e.entries, tray);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case Kind::Item:
        widget = gtk_menu_item_new_with_label(menu::display_label(e.label, false).c_str());
        // The id is kept as a C++ string: meeting ids may hold any character, NUL included.
        g_object_set_data_full(G_OBJECT(widget), id_key, new std::string(e.id),
                               [](gpointer p) { delete static_cast<std::string*>(p); });
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), tray);
        break;
    }
    gtk_widget_set_sensitive(widget, e.enabled);
    gtk_menu_shell_append(shell, widget);
  }
}

GtkWidget* render(const menu::Menu& m, Tray* tray) {
  GtkWidget* widget = gtk_menu_new();
  fill(GTK_MENU_SHELL(widget), m.entries, tray);
  gtk_widget_show_all(widget);
  return widget;
}

// The indicator takes icons by file name: the pixels are written as a PNG under the user's
// runtime directory.
Result<std::string> write_icon(std::string_view id, std::span<const std::uint8_t> rgba, std::uint32_t w,
                               std::uint32_t h) {
  if (w == 0 || h == 0 || rgba.size() != std::size_t(w) * h * 4) return fail("tray icon has no valid pixels");
  const char* program = g_get_prgname();
  auto dir = std::filesystem::path(g_get_user_runtime_dir()) / (program ? program : "tray") / "tray";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt::format("could not write the tray icon: {}", ec.message()));
  std::filesystem::permissions(dir.parent_path(), std::filesystem::perms::owner_all, ec);
  auto path = dir / fmt::format("{}.png", id);
  g_autoptr(GBytes) bytes = g_bytes_new(rgba.data(), rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(w), int(h), int(w) * 4);
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr))
    return fail(fmt::format("could not write the tray icon: {}", error->message));
  return path.string();
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

Status build_tray(const AppHandle& app, TrayOptions options) {
  if (!valid_id(options.id)) return fail(fmt::format("invalid tray id {}", options.id));
  if (has_tray(options.id)) return fail(fmt::format("a tray with id {} already exists", options.id));
  if (auto valid = menu::validate(options.menu); !valid) return valid;
  auto indicator = load_indicator();
  if (!indicator) return fail(indicator.error());
  auto icon = write_icon(options.id, options.icon_rgba, options.icon_width, options.icon_height);
  if (!icon) return fail(icon.error());

  auto tray = std::make_unique<Tray>(app);
  tray->indicator = indicator->create(options.id.c_str(), icon->c_str(), category_application_status);
  if (!tray->indicator) return fail("the tray could not be created");
  // The indicator has no tooltip; hosts show its title on hover. It opens the menu on every
  // click, so menu_on_left_click cannot be switched off, and it reports no icon clicks.
  if (!options.tooltip.empty()) indicator->set_title(tray->indicator, options.tooltip.c_str());
  tray->menu = render(options.menu, tray.get());
  indicator->set_menu(tray->indicator, GTK_MENU(tray->menu));
  indicator->set_status(tray->indicator, status_active);

  if (options.on_menu) menu::add_menu_event_handler(std::move(options.on_menu));
  trays().emplace(options.id, std::move(tray));
  return {};
}

bool has_tray(std::string_view id) { return trays().contains(id); }

Status set_tray_menu(std::string_view id, const menu::Menu& m) {
  auto it = trays().find(id);
  if (it == trays().end()) return fail(fmt::format("no tray with id {}", id));
  if (auto valid = menu::validate(m); !valid) return valid;
  auto indicator = load_indicator();
  if (!indicator) return fail(indicator.error());
  Tray& tray = *it->second;
  GtkWidget* old = tray.menu;
  tray.menu = render(m, &tray);
  indicator->set_menu(tray.indicator, GTK_MENU(tray.menu));
  if (old) gtk_widget_destroy(old);
  return {};
}

}  // namespace vl::platform
