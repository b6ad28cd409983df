#include "lib/run.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "lib/log_targets.hpp"
#include "lib/setup.hpp"
#include "shell/window/deep_links.hpp"
#include "platform/assets.hpp"
#include "platform/context.hpp"
#include "platform/fatal.hpp"
#include "platform/log_component.hpp"
#include "platform/os_error.hpp"
#include "telemetry/telemetry.hpp"

namespace vl {
namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
constexpr const char* context_thread_name = "vl-app-context";  // the kernel keeps 15 characters
constexpr auto tracer_shutdown_timeout = std::chrono::seconds(5);

platform::CommandLine& process_command_line() {
  static platform::CommandLine line;
  return line;
}

// build_app_context on a thread of its own with an 8 MiB stack; run waits for it.
platform::AppContext build_context_on_thread(platform::AssetTable assets) {
  struct Job {
    platform::AssetTable assets;
    std::optional<platform::AppContext> context;
    std::string error;
  } job{std::move(assets), std::nullopt, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto& j = *static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), context_thread_name);
        try {
          j.context.emplace(build_app_context(std::move(j.assets)));
        } catch (const std::exception& e) {
          j.error = e.what();
        } catch (...) {
          j.error = "unknown error";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread calls answer the error number instead of setting errno.
  if (rc != 0)
    platform::fatal(fmt::format("unable to create thread with 8MiB stack: {}",
                      platform::OsError{"pthread_create", rc}.message()));
  if (int joined = pthread_join(thread, nullptr); joined != 0)
    platform::fatal(fmt::format("failed to join the context-creation thread: {}",
                      platform::OsError{"pthread_join", joined}.message()));
  if (!job.context) {
    std::fprintf(stderr, "%s\n", job.error.c_str());
    platform::fatal("failed to create the application context");
  }
  return std::move(*job.context);
}

}  // namespace

void catch_write_signals() {
  // A handler, not SIG_IGN: an ignored signal stays ignored in every program started from here,
  // while a caught one is back to its default there.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGPIPE, SIGXFSZ}) ::sigaction(number, &action, nullptr);
}

int bin_main_shim(int argc, char** argv) {
  catch_write_signals();
  auto& line = process_command_line();
  for (int i = 0; i < argc; ++i) line.args.emplace_back(argv[i]);
  g_autofree char* cwd = g_get_current_dir();
  line.cwd = cwd;
  bin_main();
  return 0;
}

void bin_main() { run(); }

void run() {
  log::set_shell_target(log::target::lib);
  if (auto ok = telemetry::init_telemetry(); !ok)
    log::warn(log::target::lib, "OTEL init failed (continuing without tracing): {}", ok.error());

  platform::AppBuilder builder;
  builder.single_instance([](const platform::AppHandle& app, const platform::CommandLine& line) {
    shell::window::handle_second_instance(app, line.args, line.cwd);
  });
  // The other components, in their order of set-up after the single instance. Only the log has
  // something to set up; the rest are registered so that the shell holds the program's whole
  // list, and their services (updater, opener, dialogs, deep links, shortcut, notifications,
  // autostart) open when first used.
  for (const char* name : {"updater", "opener", "dialog"}) builder.component({name, {}});
  builder.component({"log", [](const platform::AppHandle& app) -> Status {
                       log::install(app.log_dir(), app.context().package_details.name);
                       return {};
                     }});
  for (const char* name : {"deep-link", "global-shortcut", "notification", "autostart"})
    builder.component({name, {}});
  builder.command_handler(
      [](const platform::AppHandle& app, platform::CommandCall& call) { return dispatch_command(app, call); });
  builder.setup(setup_app);
  builder.on_window_event(handle_window_event);

  auto context = build_context_on_thread(platform::embedded_assets());

  auto app = builder.build(std::move(context), process_command_line());
  if (!app) platform::fatal(fmt::format("error while building the application: {}", app.error()));
  int code = app->run();
  // Nothing of the program runs after the loop: no flushing of tasks or static clean-up. Only the
  // log's lines for stdout are let out first.
  log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

void handle_window_event(const platform::AppHandle& app, const platform::WebviewWindow& window,
                         platform::WindowEvent event) {
  if (event != platform::WindowEvent::Destroyed || window.label() != "main") return;
  // The process ends next: a shutdown that failed leaves nothing to do.
  if (auto provider = telemetry::tracer_provider()) (void)provider->shutdown(tracer_shutdown_timeout);
  // Without its main window the client has nothing to show: it ends rather than lingering.
  app.exit(0);
}

}  // namespace vl
