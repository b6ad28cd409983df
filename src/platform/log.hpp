#pragma once
// The program's logging facade. Every line names its target, the module path of the code that
// writes it (the program defines its targets); the log component (log_component.hpp)
// decides where lines go. Never log command arguments, replies, tokens or keys.
#include <fmt/format.h>

#include <string>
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

// The target of the lines the shell writes of its own (a command or a task that ended by an
// exception, the command channel); the program names it once at start-up, before any window or
// task exists. Empty until then.
void set_shell_target(std::string_view target);
std::string shell_target();

}  // namespace vl::log
