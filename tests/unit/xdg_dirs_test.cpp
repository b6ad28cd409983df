#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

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
