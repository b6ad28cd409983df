// The client's stop rule in a real application: destroying window capturePanel changes nothing,
// destroying window main ends the event loop after the window-event handler has run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "lib/run.hpp"
#include "platform/app.hpp"
#include "platform/context.hpp"
#include "support/wait_factor.hpp"

using namespace vl::platform;

// Both windows are built from the config and then created; panel starts hidden.
TEST(Stop, DestroyingMainEndsTheLoopAndCapturePanelDoesNot) {
  AppContext context;
  context.config.identifier = "example.velmora.StopTest";
  WindowConfig main, panel;
  main.label = "main";
  panel.label = "capturePanel";
  panel.visible = false;
  context.config.windows = {main, panel};

  std::vector<std::string> destroyed;
  AppBuilder builder;
  // Records the label of every window event it receives; the expected lists below show which
  // windows it saw.
  builder.on_window_event([&](const AppHandle&, const WebviewWindow& w, WindowEvent) { destroyed.push_back(w.label()); });
  builder.on_window_event(vl::handle_window_event);
  auto app = builder.build(std::move(context), {{"stop_test"}, ""});
  ASSERT_TRUE(app) << app.error();
  const AppHandle& handle = app->handle();
  ASSERT_TRUE(handle.create_window("main", {.url = "about:blank"}));
  ASSERT_TRUE(handle.create_window("capturePanel", {.url = "about:blank"}));

  // Lives on the stack for the whole of run(), so the timer's pointer to it stays valid.
  struct Step {
    const AppHandle* app;
    std::vector<std::string>* destroyed;
    int n = 0;
  } step{&handle, &destroyed};
  // Each 100 ms tick advances one step: close the panel, check that only it was recorded, then
  // close main. Later ticks do nothing until the loop ends.
  g_timeout_add(100, [](gpointer data) -> gboolean {
    auto& s = *static_cast<Step*>(data);
    switch (s.n++) {
      case 0: EXPECT_TRUE(s.app->window("capturePanel")->close()); return G_SOURCE_CONTINUE;
      case 1: EXPECT_EQ(*s.destroyed, std::vector<std::string>{"capturePanel"}); return G_SOURCE_CONTINUE;
      case 2: EXPECT_TRUE(s.app->window("main")->close()); return G_SOURCE_CONTINUE;
      default: return G_SOURCE_CONTINUE;
    }
  }, &step);
  // Watchdog: if main's destruction never ends the loop, run() would not return, so the process
  // exits.
  g_timeout_add_seconds(30 * vl::test::wait_factor(), [](gpointer) -> gboolean {
    ADD_FAILURE() << "the loop did not end";
    std::_Exit(1);
  }, nullptr);

  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"capturePanel", "main"}));
}
