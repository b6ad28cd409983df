#include "shell/bridge/events.hpp"

#include "platform/main_thread.hpp"

namespace vl::shell::bridge {

void emit_desktop_event(const platform::AppHandle& app, std::string_view name, nlohmann::json payload) {
  auto send = [app, script = desktop_event_script(name, payload)] {
    // A window taken from the registry on the main thread is alive: the call cannot fail.
    if (auto main = app.window("main")) (void)main->eval(script);
  };
  // Window operations belong to the main thread.
  if (platform::main_thread::is_current()) {
    send();
  } else {
    platform::main_thread::post(std::move(send));
  }
}

}  // namespace vl::shell::bridge
