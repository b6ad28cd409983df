/*
 * Turns a Shortcut into an accelerator string of bracketed modifiers followed by a lowercase key
 * name, and grabs it through the platform binding. Each press calls the handler with the Shortcut
 * as it was registered. Only "Space" and "KeyA" to "KeyZ" are accepted.
 */
#include "shell/native/global_shortcut.hpp"

#include <fmt/format.h>

#include "platform/global_shortcut.hpp"

namespace vl::shell::native {
namespace {

Result<std::string> keysym_name(const std::string& code) {
  if (code == "Space") return std::string("space");
  // Example: "KeyQ" becomes "q", while a code such as "Digit1" fails.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  return fail(fmt::format("unsupported key code {}", code));
}

}  // namespace

Status register_global_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  auto key = keysym_name(shortcut.code);
  if (!key) return fail(key.error());
  std::string accelerator;
  // The modifiers always appear in this order. For example, control and shift with "KeyS" give
  // "<Control><Shift>s".
  if (shortcut.control) accelerator += "<Control>";
  if (shortcut.shift) accelerator += "<Shift>";
  if (shortcut.alt) accelerator += "<Alt>";
  if (shortcut.super) accelerator += "<Super>";
  accelerator += *key;

  // The grab reports presses only.
  return platform::bind_global_shortcut(
      accelerator, [shortcut, handler = std::move(handler)] { handler(shortcut, ShortcutEvent::Pressed); });
}

}  // namespace vl::shell::native
