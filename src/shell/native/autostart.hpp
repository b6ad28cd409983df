#pragma once
// Starting the client with the user's desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) that runs this executable.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace vl::shell::native {

// The client's own entry is named after its executable.
inline constexpr std::string_view AUTOSTART_ENTRY_NAME = "velmora-desktop";

// The entry file of a name under the user's configuration directory.
std::filesystem::path autostart_entry_path(std::string_view name);

// The Exec value that runs the program with no arguments: the path quoted as desktop entries
// require (inside double quotes, with " ` $ \ escaped, then % doubled and the value's own
// backslash escapes applied).
Result<std::string> autostart_exec_line(const std::string& program);

// The entry itself: enabled means a regular file (symbolic links followed) that neither has
// Hidden=true nor X-GNOME-Autostart-enabled=false.
Result<bool> autostart_entry_enabled(std::string_view name);
// Writes the entry atomically (temporary file, then rename).
Status autostart_entry_write(std::string_view name, const std::string& program);
// Removes the entry; a missing entry counts as removed, and so does a path through a file where
// a folder should be.
Status autostart_entry_remove(std::string_view name);

// Command bodies.
Result<bool> autostart_get(const platform::AppHandle& app);
Status autostart_set(const platform::AppHandle& app, bool enabled);

}  // namespace vl::shell::native
