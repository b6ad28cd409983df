#pragma once
// Inside the shell: what an application handle points at. Not for the product code.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/color_scheme.hpp"
#include "platform/context.hpp"
#include "platform/gobject_ptr.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GdkPixbuf GdkPixbuf;

namespace vl::platform {

class GtkWebviewWindow;

struct AppHandle::State {
  AppContext context;
  CommandLine launch;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;

  SecondInstanceCallback second_instance;
  CommandHandler command_handler;
  SetupHook setup;
  std::vector<WindowEventHandler> window_event_handlers;

  // Main thread only.
  GObjectPtr<GtkApplication> gtk_app;
  GObjectPtr<WebKitWebContext> web_context;  // made with the first window
  GObjectPtr<GdkPixbuf> default_icon;        // see window_icon_pixbuf
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>, std::less<>> windows;
  std::unique_ptr<DesktopColorScheme> color_scheme;
  int exit_code = -1;                      // set by exit()

  std::mutex listeners_mutex;
  std::map<std::string, std::vector<std::shared_ptr<std::function<void(const std::string&)>>>, std::less<>>
      listeners;
};

// The default window icon of the context as a pixbuf, made on first use and kept by the state;
// null when the context has none. Main thread.
GdkPixbuf* window_icon_pixbuf(AppHandle::State& state);

// Runs a page's command call: the authority first, then the command handler. Main thread.
void dispatch_call(const AppHandle& app, CommandCall call);

}  // namespace vl::platform
