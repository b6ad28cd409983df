#include "platform/xdg_dirs.hpp"

#include <glib.h>

#include <cstdlib>

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

fs::path from_env(const char* variable, const char* default_under_home) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] ? home : g_get_home_dir()) / default_under_home;
}

}  // namespace

fs::path user_data_dir() { return from_env("XDG_DATA_HOME", ".local/share"); }
fs::path user_cache_dir() { return from_env("XDG_CACHE_HOME", ".cache"); }
fs::path user_config_dir() { return from_env("XDG_CONFIG_HOME", ".config"); }

}  // namespace vl::platform
