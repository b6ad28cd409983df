#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/xdg_dirs.hpp"

namespace fs = std::filesystem;

// Each variable counts only when it holds an absolute path; anything else falls back to the
// default under $HOME, as the XDG Base Directory rules say.
TEST(XdgDirs, AnAbsoluteValueOnlyElseTheDefaultUnderHome) {
  struct Dir {
    const char* variable;
    std::function<fs::path()> get;
    fs::path fallback;
  } dirs[] = {
      {"XDG_DATA_HOME", vl::platform::user_data_dir, "/home/someone/.local/share"},
      {"XDG_CACHE_HOME", vl::platform::user_cache_dir, "/home/someone/.cache"},
      {"XDG_CONFIG_HOME", vl::platform::user_config_dir, "/home/someone/.config"},
  };
  struct Value {
    const char* value;  // nullptr: unset
    bool used;
  } values[] = {{"/elsewhere/dir", true}, {"reldir", false}, {"./reldir", false}, {"", false}, {nullptr, false}};
  setenv("HOME", "/home/someone", 1);
  for (const auto& d : dirs) {
    for (const auto& v : values) {
      if (v.value) setenv(d.variable, v.value, 1); else unsetenv(d.variable);
      EXPECT_EQ(d.get(), v.used ? fs::path(v.value) : d.fallback) << d.variable << "=" << (v.value ? v.value : "(unset)");
    }
    unsetenv(d.variable);
  }
}

// At entry the process keeps only what the rules allow: a base directory variable when absolute,
// the absolute entries of a list in their order, and no list left empty.
TEST(XdgDirs, RelativeValuesLeaveTheEnvironment) {
  struct Case {
    const char* variable;
    const char* given;
    const char* kept;  // nullptr: removed
  } cases[] = {
      {"XDG_CONFIG_HOME", "relconfig", nullptr},
      {"XDG_DATA_HOME", "./reldata", nullptr},
      {"XDG_CACHE_HOME", "", nullptr},
      {"XDG_STATE_HOME", "~/state", nullptr},
      {"XDG_STATE_HOME", "/abs/state", "/abs/state"},
      {"XDG_DATA_DIRS", "reldata:/usr/local/share::/usr/share:", "/usr/local/share:/usr/share"},
      {"XDG_DATA_DIRS", "/usr/share", "/usr/share"},
      {"XDG_CONFIG_DIRS", "relconfig:etc", nullptr},
      {"XDG_CONFIG_DIRS", ":", nullptr},
  };
  for (const auto& c : cases) {
    setenv(c.variable, c.given, 1);
    vl::platform::drop_relative_xdg_variables();
    const char* now = std::getenv(c.variable);
    EXPECT_EQ(now ? std::string(now) : "(removed)", c.kept ? c.kept : "(removed)") << c.variable << "=" << c.given;
    unsetenv(c.variable);
  }
}
