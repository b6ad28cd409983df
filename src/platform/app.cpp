/*
 * Implements the application handle, command dispatch, the builder and the run loop on top of a
 * GtkApplication. Every AppHandle copy shares a single State, which holds the windows, the
 * listener map, the callbacks, the folders and the stored exit code. build checks the identifier,
 * fills State and registers on the session bus; a later start forwards its command line to the
 * first one and ends inside build. In the first start, build then sets up the components, and
 * App::run queues the setup hook before it enters the loop. emit and exit post their work to the
 * main thread.
 */
#include "platform/app.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/app_state.hpp"
#include "platform/fatal.hpp"
#include "platform/log.hpp"
#include "platform/log_component.hpp"
#include "platform/main_thread.hpp"
#include "platform/webview_window.hpp"
#include "platform/xdg_dirs.hpp"

namespace vl::platform {

// ---- the handle ----

std::shared_ptr<WebviewWindow> AppHandle::window(std::string_view label) const {
  // A label that is not in the table gives null rather than an error.
  auto it = state_->windows.find(label);
  return it == state_->windows.end() ? nullptr : it->second;
}

Result<std::shared_ptr<WebviewWindow>> AppHandle::create_window(std::string_view label,
                                                                WebviewOptions options) const {
  // The first entry whose label matches is used; a later entry with the same label is never
  // reached.
  for (const auto& entry : state_->context.config.windows) {
    if (entry.label != label) continue;
    auto window = GtkWebviewWindow::create(state_, entry, std::move(options));
    if (!window) return fail(window.error());
    return std::shared_ptr<WebviewWindow>(std::move(*window));
  }
  return fail(fmt::format("no window entry with label {}", label));
}

void AppHandle::emit(std::string_view event, std::string payload) const {
  // The capture holds State alive until the posted task runs, and copies the event name, because
  // the caller's string_view may no longer be valid by then.
  main_thread::post([state = state_, event = std::string(event), payload = std::move(payload)] {
    // The listener pointers are copied under the lock and called without it, so a listener may
    // call listen without deadlock; listeners added during delivery do not receive this payload.
    std::vector<std::shared_ptr<std::function<void(const std::string&)>>> listeners;
    {
      std::lock_guard lock(state->listeners_mutex);
      if (auto it = state->listeners.find(event); it != state->listeners.end()) listeners = it->second;
    }
    // An event with no listeners drops its payload without any error.
    for (const auto& listener : listeners) (*listener)(payload);
  });
}

void AppHandle::listen(std::string_view event, std::function<void(const std::string& payload)> listener) const {
  std::lock_guard lock(state_->listeners_mutex);
  auto it = state_->listeners.find(event);
  if (it == state_->listeners.end()) it = state_->listeners.emplace(std::string(event), decltype(it->second){}).first;
  // Each listener is kept behind a shared_ptr, so the copy taken by emit keeps it alive while it
  // runs.
  it->second.push_back(std::make_shared<std::function<void(const std::string&)>>(std::move(listener)));
}

std::filesystem::path AppHandle::local_data_dir() const { return state_->data_dir; }
// The path is derived from the data folder; nothing here creates the folder.
std::filesystem::path AppHandle::log_dir() const { return state_->data_dir / "logs"; }
const CommandLine& AppHandle::launch_command_line() const { return state_->launch; }
const AppContext& AppHandle::context() const { return state_->context; }

void AppHandle::exit(int code) const {
  main_thread::post([state = state_, code] {
    // The first exit to reach the main thread wins: after exit(3), a later exit(0) is ignored and
    // run returns 3.
    if (state->exit_code >= 0) return;
    state->exit_code = code;
    if (state->gtk_app) g_application_quit(G_APPLICATION(state->gtk_app.get()));
  });
}

// ---- command calls ----

void dispatch_call(const AppHandle& app, CommandCall call) {
  const auto& authority = app.context().authority;
  // No authority configured refuses every call.
  Status allowed = authority ? authority(call) : fail(fmt::format("Command {} not allowed by ACL", call.command));
  if (!allowed) {
    call.responder.reject(allowed.error());
    return;
  }
  // The shell answers this command itself, and the program's handler never sees it.
  if (call.command == start_dragging_command) {
    auto window = app.window(call.window_label);
    Status dragged = window ? window->start_dragging() : fail(fmt::format("window {} not found", call.window_label));
    // A successful drag is answered with JSON null.
    call.responder.answer(dragged ? Result<nlohmann::json>(nullptr) : fail(dragged.error()));
    return;
  }
  const auto& handler = app.state()->command_handler;
  bool taken = false;
  try {
    taken = handler && handler(app, call);
  } catch (const std::exception& e) {
    // The exception text goes only to the log; the page receives a generic message.
    log::error(log::shell_target(), "command {} failed: {}", call.command, e.what());
    if (call.responder) call.responder.reject(fmt::format("Command {} failed", call.command));
    return;
  }
  // A missing handler also ends here, so the call is always answered or rejected.
  if (!taken) call.responder.reject(fmt::format("Command {} not found", call.command));
}

// ---- building and running ----

namespace {

std::vector<char*> argv_of(const CommandLine& line) {
  std::vector<char*> argv;
  // The pointers point into line.args, so they are valid only while that CommandLine lives
  // unchanged. The trailing null makes size()-1 the argc: for args {"vl","--x"}, argc is 2.
  for (const auto& a : line.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

using StateSlot = std::weak_ptr<AppHandle::State>;

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  // The slot is weak, so a callback that arrives after State has gone does nothing.
  auto state = static_cast<StateSlot*>(data)->lock();
  if (!state) return 0;
  if (!g_application_command_line_get_is_remote(line)) return 0;  // this process's own start
  CommandLine second;
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(line, &argc);
  for (int i = 0; i < argc; ++i) second.args.emplace_back(argv[i]);
  if (const char* cwd = g_application_command_line_get_cwd(line)) second.cwd = cwd;
  // The 0 returned below is the exit status of the later start.
  if (state->second_instance) state->second_instance(AppHandle(state), second);
  return 0;
}

void on_startup(GApplication* gapp, gpointer) {
  // The program opens its windows later, from tasks: the application lives until it exits.
  g_application_hold(gapp);
}

// The setup hook, once, when the event loop has started.
gboolean run_setup(gpointer data) {
  auto state = static_cast<StateSlot*>(data)->lock();
  // G_SOURCE_REMOVE makes the hook run once, whatever its result.
  if (!state || !state->setup) return G_SOURCE_REMOVE;
  if (auto ok = state->setup(AppHandle(state)); !ok) fatal("Failed to setup app: " + ok.error());
  return G_SOURCE_REMOVE;
}

}  // namespace

AppBuilder& AppBuilder::single_instance(SecondInstanceCallback callback) {
  second_instance_ = std::move(callback);
  return *this;
}
AppBuilder& AppBuilder::component(Component c) {
  components_.push_back(std::move(c));
  return *this;
}
AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  // Handlers accumulate; every registered handler is kept.
  window_event_handlers_.push_back(std::move(handler));
  return *this;
}

Result<App> AppBuilder::build(AppContext context, CommandLine command_line) {
  // The identifier is copied here because the context is moved into State below.
  const std::string id = context.config.identifier;
  if (!g_application_id_is_valid(id.c_str())) return fail(fmt::format("invalid application identifier {}", id));

  auto state = std::make_shared<AppHandle::State>();
  state->context = std::move(context);
  state->launch = std::move(command_line);
  // An empty working directory is replaced with the current one.
  if (state->launch.cwd.empty()) {
    g_autofree char* cwd = g_get_current_dir();
    state->launch.cwd = cwd;
  }
  state->data_dir = user_data_dir() / id;
  state->cache_dir = user_cache_dir() / id;
  state->second_instance = std::move(second_instance_);
  state->command_handler = std::move(command_handler_);
  state->setup = std::move(setup_);
  state->window_event_handlers = std::move(window_event_handlers_);

  // Single instance: the first start owns the identifier on the session bus; a later start hands
  // its command line and working directory to it and ends here with the first's answer (0).
  state->gtk_app.reset(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  auto* gapp = G_APPLICATION(state->gtk_app.get());
  // A weak pointer owned by the GObject and deleted with it; a strong one would form a cycle,
  // because State owns gtk_app.
  auto* slot = new StateSlot(state);
  g_object_set_data_full(G_OBJECT(gapp), "vl-state", slot, [](gpointer p) { delete static_cast<StateSlot*>(p); });
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), slot);
  g_signal_connect(gapp, "startup", G_CALLBACK(on_startup), nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(gapp, nullptr, &error))
    return fail(fmt::format("cannot register the application: {}", error->message));
  // For a later start, run hands over the command line and returns the first start's answer. Logs
  // and stdout are flushed because _Exit skips atexit handlers and static destructors.
  if (g_application_get_is_remote(gapp)) {
    auto argv = argv_of(state->launch);
    int status = g_application_run(gapp, int(argv.size()) - 1, argv.data());
    log::flush();
    std::fflush(stdout);
    std::_Exit(status);
  }

  // No window entry forces a theme: every window follows the desktop's colour scheme.
  state->color_scheme = std::make_unique<DesktopColorScheme>(g_application_get_dbus_connection(gapp));

  AppHandle handle(state);
  // A component without setup is skipped; the first failure stops the build, and later components
  // are not set up.
  for (const auto& c : components_) {
    if (!c.setup) continue;
    if (auto ok = c.setup(handle); !ok) return fail(fmt::format("component {}: {}", c.name, ok.error()));
  }
  return App(std::move(handle));
}

int App::run() {
  auto& state = handle_.state();
  // High idle priority runs the hook as soon as the loop goes idle, ahead of GTK's redraw work.
  // The slot is freed when the source is removed.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_setup, new StateSlot(state),
                  [](gpointer p) { delete static_cast<StateSlot*>(p); });
  auto argv = argv_of(state->launch);
  int status = g_application_run(G_APPLICATION(state->gtk_app.get()), int(argv.size()) - 1, argv.data());
  // A code stored by exit takes precedence over the loop's own status.
  return state->exit_code >= 0 ? state->exit_code : status;
}

}  // namespace vl::platform
