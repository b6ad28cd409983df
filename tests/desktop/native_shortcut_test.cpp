// The global shortcut under Xvfb: xdotool presses keys as a user would; a second process tries
// to take the same combination.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/native/global_shortcut.hpp"
#include "support/wait_factor.hpp"

using namespace vl::shell::native;

namespace {

const Shortcut CTRL_SHIFT_SPACE{.control = true, .shift = true, .code = "Space"};
// Closes each step of a test: its press reaches this process after every key event sent before
// it, so once its handler has run, every earlier press has been handled too.
const Shortcut CTRL_ALT_B{.control = true, .alt = true, .code = "KeyB"};

void pump_for(std::chrono::milliseconds span, const std::function<bool()>& done = [] { return false; }) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end && !done()) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

}  // namespace

TEST(Child, Run) {
  const char* mode = std::getenv("VL_NATIVE_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as a child of the cases below";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  if (std::string(mode) == "hold") {
    // Holds the combination for other tests (the client's start with the shortcut taken) until
    // it is killed.
    ASSERT_TRUE(register_global_shortcut(CTRL_SHIFT_SPACE, [](auto&, auto) {}));
    std::printf("held\n");
    std::fflush(stdout);
    pump_for(std::chrono::minutes(5));
    return;
  }
  auto taken = register_global_shortcut(CTRL_SHIFT_SPACE, [](auto&, auto) {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the key combination <Control><Shift>space is already taken");
}

TEST(GlobalShortcut, EachPressRunsTheHandlerOnce) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::vector<std::string> handled;  // the key of each handled event
  const auto record = [&](const Shortcut& s, ShortcutEvent e) {
    EXPECT_EQ(e, ShortcutEvent::Pressed);
    handled.push_back(s.code);
  };
  ASSERT_TRUE(register_global_shortcut(CTRL_SHIFT_SPACE, record));
  ASSERT_TRUE(register_global_shortcut(CTRL_ALT_B, record));
  // Presses the keys, then Ctrl+Alt+B; answers what was handled, once B's press has been.
  const auto press = [&](const std::string& keys) {
    handled.clear();
    EXPECT_EQ(std::system(("xdotool key " + keys + " ctrl+alt+b").c_str()), 0);
    pump_for(vl::test::bound(std::chrono::seconds(30)), [&] { return !handled.empty() && handled.back() == "KeyB"; });
    return handled;
  };
  using Keys = std::vector<std::string>;

  EXPECT_EQ(press("ctrl+shift+space"), (Keys{"Space", "KeyB"}));
  EXPECT_EQ(press("ctrl+space shift+space ctrl+alt+shift+space space"), Keys{"KeyB"})
      << "other combinations do nothing";
  EXPECT_EQ(press("ctrl+shift+space ctrl+shift+space ctrl+shift+space"), (Keys{"Space", "Space", "Space", "KeyB"}))
      << "presses are not merged";

  // While this process holds the combination, another one cannot have it.
  const std::string out = run("VL_NATIVE_CHILD=taken /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=Child.Run 2>&1; echo status=$?");
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
}
