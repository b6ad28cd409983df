#pragma once
// The program's logging facade. Every line names its target, the module path of the code that
// writes it ("velmora_desktop_lib::shell::window"); the log component (log_component.hpp)
// decides where lines go. Never log command arguments, replies, tokens or keys.
#include <fmt/format.h>

#include <string_view>

namespace vl::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Writes one line; safe from any thread.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// Targets of the modules.
namespace target {
inline constexpr std::string_view lib = "velmora_desktop_lib";
inline constexpr std::string_view telemetry = "velmora_desktop_lib::telemetry";
inline constexpr std::string_view window = "velmora_desktop_lib::shell::window";
inline constexpr std::string_view nav_policy = "velmora_desktop_lib::shell::nav_policy";
inline constexpr std::string_view bridge = "velmora_desktop_lib::shell::bridge";
inline constexpr std::string_view native = "velmora_desktop_lib::shell::native";
inline constexpr std::string_view signin = "velmora_desktop_lib::shell::signin";
inline constexpr std::string_view mdm = "velmora_desktop_lib::shell::mdm";
inline constexpr std::string_view updater = "velmora_desktop_lib::updater";
inline constexpr std::string_view menu = "velmora_desktop_lib::menu";
inline constexpr std::string_view tray = "velmora_desktop_lib::tray";
}  // namespace target

}  // namespace vl::log
