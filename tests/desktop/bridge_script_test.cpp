// The bridge script in a real web view: the pages that get the desktop information and the
// data-surface mark are the application's origin and the local pages at their scheme and host
// together; a page elsewhere, on the local pages' host over http or https among them, gets
// neither.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.hpp"
#include "shell/bridge/bridge.hpp"
#include "support/page_driver.hpp"

using vl::platform::GObjectPtr;
using vl::test::run_js;
using vl::test::wait_load;

namespace {

TEST(BridgeScript, OnlyTheSystemsPagesGetTheDesktopInformation) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  const std::string script = vl::shell::bridge::bridge_init_script("https://app.velmora.example", "7.3.1");
  g_autoptr(WebKitUserScript) bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager.get(), bridge);
  const GObjectPtr<WebKitWebView> owner(
      WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_user_content_manager(manager.get()))));
  auto* view = owner.get();

  const std::string desktop = "object desktop", none = "undefined null";
  const std::vector<std::pair<std::string, std::string>> table = {
      {"https://app.velmora.example/", desktop},
      {"https://app.velmora.example/chat?x=1", desktop},
      {"vlapp://app.invalid/index.html", desktop},
      {"http://app.invalid/", none},
      {"https://app.invalid/index.html", none},
      {"https://app.invalid:8443/", none},
      {"vlapp://elsewhere/index.html", none},
      {"https://evil.example/", none},
  };
  for (const auto& [address, expected] : table) {
    webkit_web_view_load_html(view, "<!doctype html><title>page</title>", address.c_str());
    ASSERT_TRUE(wait_load(view)) << address;
    ASSERT_EQ(run_js(view, "return location.href"), address);
    EXPECT_EQ(run_js(view, "return typeof window.__VL_DESKTOP__ + ' ' + "
                           "document.documentElement.getAttribute('data-surface')"),
              expected)
        << address;
  }
}

}  // namespace
