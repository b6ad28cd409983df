#pragma once
// The user's base directories as the XDG Base Directory rules give them: the variable when it
// holds an absolute path, else the default under the home directory. A relative value is invalid
// and ignored (GLib would use it as given, under whatever folder the program was started from).
// Read on every call, so a value changed after start is seen.
#include <filesystem>

namespace vl::platform {

std::filesystem::path user_data_dir();    // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path user_cache_dir();   // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path user_config_dir();  // $XDG_CONFIG_HOME, else ~/.config

// The same rule for everything else in the process (GLib and GIO, which read the variables once
// and keep them; the web process; programs it launches): removes XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_STATE_HOME unless absolute, and drops the relative entries of
// XDG_DATA_DIRS and XDG_CONFIG_DIRS, removing a list left empty. Changes the environment: call
// it at entry, while the process has one thread and before any library has read them.
void drop_relative_xdg_variables();

}  // namespace vl::platform
