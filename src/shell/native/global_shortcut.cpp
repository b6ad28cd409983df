#include "shell/native/global_shortcut.hpp"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <fmt/format.h>

#include <memory>

namespace vl::shell::native {
namespace {

struct Binding {
  Shortcut shortcut;
  ShortcutHandler handler;
};

void on_key(const char*, void* data) {
  // The grab reports presses only.
  auto* binding = static_cast<Binding*>(data);
  binding->handler(binding->shortcut, ShortcutEvent::Pressed);
}

Result<std::string> keysym_name(const std::string& code) {
  if (code == "Space") return std::string("space");
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  return fail(fmt::format("unsupported key code {}", code));
}

}  // namespace

Status register_global_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  if (!keybinder_supported()) return fail("global shortcuts need an X11 display");
  static const bool initialised = (keybinder_init(), true);
  (void)initialised;

  auto key = keysym_name(shortcut.code);
  if (!key) return fail(key.error());
  std::string accelerator;
  if (shortcut.control) accelerator += "<Control>";
  if (shortcut.shift) accelerator += "<Shift>";
  if (shortcut.alt) accelerator += "<Alt>";
  if (shortcut.super) accelerator += "<Super>";
  accelerator += *key;

  // The program never unbinds: a binding lives until the process ends.
  auto binding = std::make_unique<Binding>(Binding{shortcut, std::move(handler)});
  if (!keybinder_bind(accelerator.c_str(), on_key, binding.get()))
    return fail(fmt::format("the key combination {} is already taken", accelerator));
  binding.release();
  return {};
}

}  // namespace vl::shell::native
