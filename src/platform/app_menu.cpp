/*
 * Publishes a menu description as the GTK application's menu bar and routes its clicks.
 * set_app_menu checks the menu and registers two application actions that take a string parameter,
 * one for program items and one for predefined items. It then turns the entries into a GMenu model
 * whose items target those actions with their id or predefined name. Both actions and the
 * window-added handler share one Binding holding the application handle and the label of the
 * owning window. Each window, whether it already exists or is added later, is checked on a later
 * idle turn and loses the menu bar unless it is the window with that label.
 */
#include "platform/app_menu.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/app_state.hpp"
#include "platform/gobject_ptr.hpp"

namespace vl::platform {

namespace {

// All items of one kind share a single action. The item's id or predefined name travels as the
// action's string target, so one handler serves every item of that kind.
constexpr const char* item_action = "vl-menu-item";
constexpr const char* predefined_action = "vl-menu-predefined";

// Holds what the action handlers and the window check need after set_app_menu returns: the handle
// to dispatch or exit through, and the label of the window that keeps the menu bar.
struct Binding {
  AppHandle app;
  std::string window_label;
};

// Shown with the shell's own labels and accelerators. Services, Hide Others and Show All have
// no meaning on this desktop and are left out.
struct PredefinedLook {
  // The string target of the predefined action, which run_predefined compares against.
  const char* name;
  const char* label;
  const char* accel;  // may be null
};
// Returns a static look for each predefined item that is shown, or null for the ones left out;
// fill skips an item when it gets null.
const PredefinedLook* look(menu::Predefined p) {
  using P = menu::Predefined;
  static const PredefinedLook about{"about", "About", nullptr}, hide{"hide", "Hide", nullptr},
      quit{"quit", "Quit", "<Control>q"}, close{"close-window", "Close Window", "<Control>w"},
      undo{"undo", "Undo", nullptr}, redo{"redo", "Redo", nullptr}, cut{"cut", "Cut", nullptr},
      copy{"copy", "Copy", nullptr}, paste{"paste", "Paste", nullptr}, select_all{"select-all", "Select All", nullptr};
  // The editing items carry no accelerator here: the web view handles those keys itself, and
  // the page sees them.
  switch (p) {
    case P::About: return &about;
    case P::Hide: return &hide;
    case P::Quit: return &quit;
    case P::CloseWindow: return &close;
    case P::Undo: return &undo;
    case P::Redo: return &redo;
    case P::Cut: return &cut;
    case P::Copy: return &copy;
    case P::Paste: return &paste;
    case P::SelectAll: return &select_all;
    case P::Services:
    case P::HideOthers:
    case P::ShowAll: return nullptr;
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

// Sections stand for separators in a menu model.
void fill(GtkApplication* gapp, GMenu* target, const std::vector<menu::Entry>& entries) {
  using Kind = menu::Entry::Kind;
  // Items collect in the current section until a separator closes it, and the last section is
  // appended at the end even when it is empty. For [A, separator, B] the target gets two sections,
  // {A} and {B}, which the toolkit draws with a separator between them.
  GObjectPtr<GMenu> section(g_menu_new());
  const auto close_section = [&] {
    g_menu_append_section(target, nullptr, G_MENU_MODEL(section.get()));
    section.reset(g_menu_new());
  };
  for (const auto& e : entries) {
    switch (e.kind) {
      case Kind::Separator: close_section(); break;
      case Kind::Submenu: {
        GObjectPtr<GMenu> sub(g_menu_new());
        // Submenus are filled recursively, so their separators become sections of their own model.
        fill(gapp, sub.get(), e.entries);
        g_menu_append_submenu(section.get(), menu::display_label(e.label, true).c_str(), G_MENU_MODEL(sub.get()));
        break;
      }
      case Kind::Item: {
        GObjectPtr<GMenuItem> item(g_menu_item_new(menu::display_label(e.label, true).c_str(), nullptr));
        GVariant* target_value = g_variant_new_string(e.id.c_str());
        // Accelerators are bound to the detailed action name, which includes the target. For id
        // "save" it reads app.vl-menu-item('save'), so each item gets its own keys even though all
        // items share one action.
        g_autofree char* detailed = g_action_print_detailed_name(fmt::format("app.{}", item_action).c_str(), target_value);
        g_menu_item_set_action_and_target_value(item.get(), fmt::format("app.{}", item_action).c_str(), target_value);
        if (e.accelerator) {
          auto accel = menu::gtk_accelerator(*e.accelerator);
          // When the conversion rejects an accelerator, the item is left without keys rather than
          // the call failing.
          if (accel) {
            const char* accels[] = {accel->c_str(), nullptr};
            gtk_application_set_accels_for_action(gapp, detailed, accels);
          }
        }
        g_menu_append_item(section.get(), item.get());
        break;
      }
      case Kind::Predefined: {
        const PredefinedLook* l = look(e.predefined);
        // Predefined items without a look (Services, Hide Others, Show All) add nothing to the
        // section.
        if (!l) break;
        GObjectPtr<GMenuItem> item(g_menu_item_new(l->label, nullptr));
        GVariant* target_value = g_variant_new_string(l->name);
        g_autofree char* detailed =
            g_action_print_detailed_name(fmt::format("app.{}", predefined_action).c_str(), target_value);
        g_menu_item_set_action_and_target_value(item.get(), fmt::format("app.{}", predefined_action).c_str(),
                                                target_value);
        if (l->accel) {
          const char* accels[] = {l->accel, nullptr};
          gtk_application_set_accels_for_action(gapp, detailed, accels);
        }
        g_menu_append_item(section.get(), item.get());
        break;
      }
    }
  }
  g_menu_append_section(target, nullptr, G_MENU_MODEL(section.get()));
}

GtkWindow* active_window(GtkApplication* gapp) { return gtk_application_get_active_window(gapp); }

// Acts only when the focus of the active window is a web view; otherwise the command is dropped.
void editing_command(GtkApplication* gapp, const char* command) {
  GtkWindow* window = active_window(gapp);
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (focus && WEBKIT_IS_WEB_VIEW(focus)) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
}

void run_predefined(GtkApplication* gapp, const Binding& binding, std::string_view name) {
  // Quit leaves through the application handle. The other names act on the active window, and a
  // name that has no branch does nothing.
  if (name == "quit") return binding.app.exit(0);
  if (name == "close-window") {
    if (GtkWindow* w = active_window(gapp)) gtk_window_close(w);
  } else if (name == "hide") {
    if (GtkWindow* w = active_window(gapp)) gtk_widget_hide(GTK_WIDGET(w));
  } else if (name == "about") {
    // No metadata is given: the dialog shows what the toolkit knows of the program, and the
    // window icon as its logo (without one it shows a missing-image placeholder).
    GtkWidget* dialog = gtk_about_dialog_new();
    if (GdkPixbuf* logo = window_icon_pixbuf(*binding.app.state()))
      gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), logo);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), active_window(gapp));
    // Any response, including closing the dialog, destroys it.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  } else if (name == "undo") {
    editing_command(gapp, WEBKIT_EDITING_COMMAND_UNDO);
  } else if (name == "redo") {
    editing_command(gapp, WEBKIT_EDITING_COMMAND_REDO);
  } else if (name == "cut") {
    editing_command(gapp, WEBKIT_EDITING_COMMAND_CUT);
  } else if (name == "copy") {
    editing_command(gapp, WEBKIT_EDITING_COMMAND_COPY);
  } else if (name == "paste") {
    editing_command(gapp, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (name == "select-all") {
    editing_command(gapp, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  }
}

void add_action(GtkApplication* gapp, const char* name, std::shared_ptr<Binding> binding, bool program_item) {
  // The previous action of the same name is removed first, so a later set_app_menu replaces the
  // handler together with its binding.
  g_action_map_remove_action(G_ACTION_MAP(gapp), name);
  GObjectPtr<GSimpleAction> action(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
  // Each signal connection owns a heap copy of the shared binding. The destroy notify deletes that
  // copy when the connection goes away with the action.
  auto* data = new std::shared_ptr<Binding>(std::move(binding));
  const auto destroy = [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Binding>*>(p); };
  if (program_item) {
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer p) {
          const auto& b = **static_cast<std::shared_ptr<Binding>*>(p);
          menu::dispatch_menu_event(b.app, g_variant_get_string(parameter, nullptr));
        }),
        data, destroy, GConnectFlags(0));
  } else {
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer p) {
          const auto& b = **static_cast<std::shared_ptr<Binding>*>(p);
          // The predefined handler looks the application up again when activated. Without a
          // default GtkApplication the click is ignored.
          auto* gapp = GTK_APPLICATION(g_application_get_default());
          if (gapp) run_predefined(gapp, b, g_variant_get_string(parameter, nullptr));
        }),
        data, destroy, GConnectFlags(0));
  }
  g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(action.get()));
}

// Windows are built as application windows, which all show the application's menu bar; only
// the menu's own window keeps it. Their labels are known once they are registered, so the
// decision waits for the main loop's next turn.
void on_window_added(GtkApplication*, GtkWindow* window, gpointer p) {
  struct Pending {
    std::shared_ptr<Binding> binding;
    GObjectPtr<GtkWindow> window;
  };
  // Pending holds its own copy of the binding and a reference on the window, so both stay valid
  // until the idle callback runs. The destroy notify then frees them.
  auto* pending = new Pending{*static_cast<std::shared_ptr<Binding>*>(p), GObjectPtr<GtkWindow>::ref(window)};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* pend = static_cast<Pending*>(data);
        auto owner = pend->binding->app.window(pend->binding->window_label);
        GtkWindow* window = pend->window.get();
        // The bar is hidden when the owner window is missing or is a different window. Windows
        // that are not application windows are left alone.
        const bool keep = owner && owner->gtk_window() == window;
        if (!keep && GTK_IS_APPLICATION_WINDOW(window))
          gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
        return G_SOURCE_REMOVE;
      },
      pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace

Status set_app_menu(const AppHandle& app, const menu::Menu& m, std::string_view window_label) {
  // Validation runs before anything is registered, so a bad menu leaves the current menu and
  // actions untouched.
  if (auto valid = menu::validate(m); !valid) return valid;
  auto* gapp = GTK_IS_APPLICATION(g_application_get_default()) ? GTK_APPLICATION(g_application_get_default()) : nullptr;
  if (!gapp) return fail("the application menu needs a running application");

  auto binding = std::make_shared<Binding>(Binding{app, std::string(window_label)});
  add_action(gapp, item_action, binding, true);
  add_action(gapp, predefined_action, binding, false);

  GObjectPtr<GMenu> bar(g_menu_new());
  fill(gapp, bar.get(), m.entries);
  gtk_application_set_menubar(gapp, G_MENU_MODEL(bar.get()));

  // The handler gets its own heap copy of the binding, which the closure's destroy notify frees.
  g_signal_connect_data(gapp, "window-added", G_CALLBACK(on_window_added), new std::shared_ptr<Binding>(binding),
                        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Binding>*>(p); },
                        GConnectFlags(0));
  // Windows that exist already.
  for (GList* l = gtk_application_get_windows(gapp); l; l = l->next) {
    std::shared_ptr<Binding> b = binding;
    // on_window_added copies the binding into its pending record, so passing the address of a
    // local shared pointer is enough.
    on_window_added(gapp, GTK_WINDOW(l->data), &b);
  }
  return {};
}

}  // namespace vl::platform
