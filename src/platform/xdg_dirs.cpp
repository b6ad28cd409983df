/*
 * Resolves the user's data, cache and config directories from the XDG variables, falling back to
 * the home directory, and strips relative XDG values from the process environment so later readers
 * see only absolute paths.
 */
#include "platform/xdg_dirs.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

bool is_absolute(std::string_view value) { return !value.empty() && value[0] == '/'; }

fs::path from_env(const char* variable, const char* default_under_home) {
  const char* value = std::getenv(variable);
  if (value && is_absolute(value)) return value;
  const char* home = std::getenv("HOME");
  // A non-empty HOME wins; g_get_home_dir is asked only when HOME is unset or empty.
  return fs::path(home && home[0] ? home : g_get_home_dir()) / default_under_home;
}

}  // namespace

void drop_relative_xdg_variables() {
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    if (const char* value = std::getenv(variable); value && !is_absolute(value)) ::unsetenv(variable);
  for (const char* variable : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
    const char* value = std::getenv(variable);
    if (!value) continue;
    const std::string_view given = value;
    std::string kept;
    // Running while start equals the size visits a trailing empty entry too; e.g.
    // "rel::/usr/share" keeps only "/usr/share", since empty and relative entries both fail
    // is_absolute.
    for (std::size_t start = 0; start <= given.size();) {
      const std::size_t end = std::min(given.find(':', start), given.size());
      if (const auto entry = given.substr(start, end - start); is_absolute(entry))
        kept.append(kept.empty() ? "" : ":").append(entry);
      start = end + 1;
    }
    // Setting the variable again happens only when something was dropped, so an all-absolute list
    // is left untouched.
    if (kept.empty())
      ::unsetenv(variable);
    else if (kept != given)
      ::setenv(variable, kept.c_str(), 1);
  }
}

fs::path user_data_dir() { return from_env("XDG_DATA_HOME", ".local/share"); }
fs::path user_cache_dir() { return from_env("XDG_CACHE_HOME", ".cache"); }
fs::path user_config_dir() { return from_env("XDG_CONFIG_HOME", ".config"); }

}  // namespace vl::platform
