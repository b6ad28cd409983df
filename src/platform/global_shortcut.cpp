#include "platform/global_shortcut.hpp"

#include <keybinder.h>

#include <fmt/format.h>

#include <memory>

namespace vl::platform {
namespace {

void on_key(const char*, void* data) {
  // The grab reports presses only.
  (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

Status bind_global_shortcut(const std::string& accelerator, std::function<void()> on_press) {
  if (!keybinder_supported()) return fail("global shortcuts need an X11 display");
  static const bool initialised = (keybinder_init(), true);
  (void)initialised;

  // The program never unbinds: a binding lives until the process ends.
  auto handler = std::make_unique<std::function<void()>>(std::move(on_press));
  if (!keybinder_bind(accelerator.c_str(), on_key, handler.get()))
    return fail(fmt::format("the key combination {} is already taken", accelerator));
  handler.release();
  return {};
}

}  // namespace vl::platform
