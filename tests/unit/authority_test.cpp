// Which page in which window may call which command, over the built-in grants.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vl_capabilities.hpp>
#include <vl_settings.hpp>

#include "lib/authority.hpp"
#include "lib/commands.hpp"

namespace {

using vl::platform::CommandCall;
using vl::platform::Responder;

// host is what follows "//" in the origin. It is used below to build addresses that nearly match
// the origin.
const std::string origin(vl::settings::VL_APP_ORIGIN);
const std::string host = origin.substr(origin.find("//") + 2);

// Every test below starts from the authority built from the capabilities compiled into the build.
vl::platform::PermissionAuthority built_in() {
  auto a = vl::build_authority(vl::config::capabilities_json);
  EXPECT_TRUE(a) << a.error();
  return std::move(*a);
}

// Gives the call empty arguments and a responder that does nothing; only command, window and page
// vary in these tests.
vl::Status check(const vl::platform::PermissionAuthority& a, std::string command, std::string window, std::string page) {
  CommandCall call{std::move(command), nlohmann::json::object(), false, std::move(window), std::move(page),
                   Responder([](auto) {})};
  return a.check(call);
}

// Commands granted to the web application in window main.
const std::set<std::string> web_app_commands = {
    "autostart_get",       "autostart_set",          "bridge_info",          "desktop_signin_cancel",
    "desktop_signin_listen", "desktop_signin_wait",  "hide_capture_panel",   "issue_consent_token",
    "notify_user",         "offline_key_destroy",    "offline_key_destroy_all", "offline_key_get",
    "show_capture_panel",  "start_system_capture",   "submit_recent_meetings"};
// Commands granted to the capture panel, the window drag key included.
const std::set<std::string> capture_panel_commands = {"bridge_info", "capture_panel_stop", "hide_capture_panel",
                                                      "retry_connect", "plugin:window|start_dragging"};

// Local pages in window main get the union of both sets. The same union is the whole resolved
// table checked further down.
std::set<std::string> offline_page_commands() {
  std::set<std::string> s = web_app_commands;
  s.insert(capture_panel_commands.begin(), capture_panel_commands.end());
  return s;
}

// Every key a page might try: the application commands, the drag, and shell and component
// commands that no page gets.
std::vector<std::string> all_keys() {
  // Starts from every registered command name, so that commands in neither set, such as
  // install_pending_update, are checked to be refused too.
  std::vector<std::string> keys(vl::command_names.begin(), vl::command_names.end());
  for (const char* k : {"plugin:window|start_dragging", "plugin:window|show", "plugin:window|close",
                        "plugin:event|listen", "plugin:dialog|message", "plugin:dialog|confirm",
                        "plugin:notification|notify", "plugin:notification|request_permission",
                        "plugin:notification|is_permission_granted", "plugin:opener|open_url",
                        "plugin:updater|check", "plugin:updater|download_and_install"})
    keys.push_back(k);
  return keys;
}

struct PageCase {
  std::string window, page;
  std::set<std::string> allowed;
};

// Window labels must match exactly, case and blanks included. The origin matches any path, query
// or fragment and an explicit :443. Another scheme, port, user info, trailing dot or host suffix
// does not match. A local page gets its set from the window it is in, so index.html in
// capturePanel gets only the panel's commands.
TEST(Authority, EachPageMayCallExactlyItsCommands) {
  const auto a = built_in();
  // Each case is crossed with every key: an allowed key must pass, and any other must fail with
  // the exact ACL message.
  const std::vector<PageCase> cases = {
      {"main", origin + "/", web_app_commands},
      {"main", origin + "/offline", web_app_commands},
      {"main", origin + "/settings?tab=general#top", web_app_commands},
      {"main", origin + ":443/chat?cid=1", web_app_commands},
      {"main", "vlapp://app.invalid/index.html", offline_page_commands()},
      {"capturePanel", "vlapp://app.invalid/capture-panel.html", capture_panel_commands},
      {"capturePanel", "vlapp://app.invalid/index.html", capture_panel_commands},
      // The web application outside window main, or any page in a window of another label.
      {"capturePanel", origin + "/", {}},
      {"Main", "vlapp://app.invalid/index.html", {}},
      {"main ", origin + "/", {}},
      {"", "vlapp://app.invalid/index.html", {}},
      {"capturepanel", "vlapp://app.invalid/capture-panel.html", {}},
      {"other", "vlapp://app.invalid/index.html", {}},
      // Pages that are neither the application origin nor the local pages.
      {"main", "http://" + host + "/", {}},
      {"main", "https://" + host + ":8443/", {}},
      {"main", "https://user@" + host + "/", {}},
      {"main", "https://user:secret@" + host + "/", {}},
      {"main", "https://" + host + ".evil.example/", {}},
      {"main", "https://evil.example/" + host + "/", {}},
      {"main", "https://evil.example/?u=" + origin, {}},
      {"main", "https://" + host + "./", {}},
      {"main", "wss://" + host + "/", {}},
      {"main", "vlapp://app.invalid:8080/index.html", {}},
      {"main", "vlapp://user@app.invalid/index.html", {}},
      {"main", "vlapp://APP.INVALID/index.html", {}},
      {"main", "vlapp://other.invalid/index.html", {}},
      {"main", "http://app.invalid/index.html", {}},
      {"main", "https://app.invalid/index.html", {}},
      {"main", "file:///index.html", {}},
      {"main", "about:blank", {}},
      {"main", "data:text/html,hello", {}},
      {"main", "", {}},
      {"main", "/index.html", {}},
      {"main", std::string("vlapp://app.invalid/\0x", 21), {}},
  };
  for (const auto& c : cases) {
    for (const auto& key : all_keys()) {
      SCOPED_TRACE(c.window + " | " + c.page + " | " + key);
      const auto verdict = check(a, key, c.window, c.page);
      if (c.allowed.contains(key)) {
        EXPECT_TRUE(verdict);
      } else {
        // ASSERT stops the case before error() is read from a result that passed.
        ASSERT_FALSE(verdict);
        EXPECT_EQ(verdict.error(), "Command " + key + " not allowed by ACL");
      }
    }
  }
}

// Keys are compared byte for byte. A change of case, a blank, a trailing NUL, a truncated name or
// an extra scope segment each make an unknown key.
TEST(Authority, KeysThatDifferByCaseOrBlanksAreRefused) {
  const auto a = built_in();
  using namespace std::string_literals;
  for (const std::string key : {"Bridge_info"s, "BRIDGE_INFO"s, " bridge_info"s, "bridge_info "s, "bridge_info\n"s,
                                "bridge-info"s, "bridge_info\0"s, "offline_key_destroy_al"s,
                                "plugin:window|Start_dragging"s, "plugin:window|start_dragging "s,
                                "plugin:core:window|start_dragging"s, ""s, "unknown"s}) {
    SCOPED_TRACE(key);
    const auto verdict = check(a, key, "main", "vlapp://app.invalid/index.html");
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), "Command " + key + " not allowed by ACL");
  }
}

// The resolved table holds exactly the union's keys and no deny entries. install_pending_update
// has permissions of its own but gets no grant.
TEST(Authority, ResolvedTableNamesSeventeenCommandsAndTheDrag) {
  const auto a = built_in();
  std::set<std::string> keys;
  for (const auto& [key, entries] : a.grants().allowed) keys.insert(key);
  EXPECT_EQ(keys, offline_page_commands());
  EXPECT_FALSE(keys.contains("install_pending_update"));
  EXPECT_TRUE(a.grants().denied.empty());
  // bridge_info: local-windows, main-window and web-app, in that order.
  const auto& bridge = a.grants().allowed.at("bridge_info");
  ASSERT_EQ(bridge.size(), 3u);
  using Labels = std::vector<std::string>;
  EXPECT_TRUE(bridge[0].origin.local);
  EXPECT_EQ(bridge[0].window_patterns, (Labels{"capturePanel", "main"}));
  EXPECT_TRUE(bridge[1].origin.local);
  EXPECT_EQ(bridge[1].window_patterns, (Labels{"main"}));
  EXPECT_FALSE(bridge[2].origin.local);
  EXPECT_EQ(bridge[2].window_patterns, (Labels{"main"}));
  ASSERT_TRUE(bridge[2].origin.url);
  EXPECT_EQ(bridge[2].origin.url->text(), origin + "/*");
}

// Every command gets an allow- and a deny- permission in kebab case, each naming only that
// command. For example, bridge_info gives allow-bridge-info and deny-bridge-info. The manifest has
// no default set.
TEST(AppManifest, TwoPermissionsForEveryCommand) {
  const auto m = vl::app_manifest();
  ASSERT_EQ(m.permissions.size(), 2 * vl::command_names.size());
  EXPECT_FALSE(m.default_set);
  for (std::string_view name : vl::command_names) {
    std::string kebab(name);
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    const auto& allow = m.permissions.at("allow-" + kebab);
    const auto& deny = m.permissions.at("deny-" + kebab);
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(name)});
    EXPECT_TRUE(allow.denied_commands.empty());
    EXPECT_TRUE(deny.allowed_commands.empty());
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(name)});
  }
  EXPECT_TRUE(m.permissions.contains("allow-install-pending-update"));
  // The application's own manifest is the first entry of manifest_table.
  EXPECT_EQ(vl::manifest_table().begin()->first, "__app-acl__");
}

// Each broken capability list must fail with its exact reason. Remote patterns must be absolute
// https addresses with no user info and no wildcard host. Windows must be named and non-empty,
// local must be a boolean, and unknown members or permissions are refused.
TEST(Grants, BrokenGrantsAreRefusedWithTheirReason) {
  struct Case {
    std::string json, error;
  };
  const std::vector<Case> cases = {
      {R"([{"identifier":"x","windows":["main"],"remote":["http://a.example/*"],"permissions":["allow-bridge-info"]}])",
       "capability x: `http://a.example/*` is not an https address"},
      {R"([{"identifier":"x","windows":["main"],"remote":["https://u@a.example/*"],"permissions":[]}])",
       "capability x: `https://u@a.example/*` holds user info"},
      {R"([{"identifier":"x","windows":["main"],"remote":["a.example/*"],"permissions":[]}])",
       "capability x: `a.example/*` is not an absolute address"},
      {R"([{"identifier":"x","windows":["main"],"remote":["https://*.example/*"],"permissions":[]}])",
       "capability x: `https://*.example/*` has a wildcard host"},
      {R"([{"identifier":"x","windows":["main"],"local":true,"permissions":["allow-nothing"]}])",
       "unknown permission allow-nothing of manifest __app-acl__"},
      {R"([{"identifier":"x","windows":["main"],"local":true,"permissions":["core:menu:default"]}])",
       "manifest core:menu has no default set"},
      {R"([{"identifier":"x","windows":[""],"local":true,"permissions":[]}])",
       "capability x has an empty window pattern"},
      {R"([{"identifier":"x","local":true,"permissions":[]}])", "capability x names no window"},
      {R"([{"identifier":"x","windows":["main"],"permissions":[]}])", "capability x names no page origin"},
      {R"([{"identifier":"x","windows":["main"],"local":1,"permissions":[]}])",
       "capability x: \"local\" is not true or false"},
      {R"([{"identifier":"x","window":["main"],"local":true,"permissions":[]}])",
       "a capability has the unknown member \"window\""},
      {R"([{"windows":["main"],"local":true,"permissions":[]}])", "a capability has no identifier"},
      {R"({"identifier":"x"})", "the capabilities are not a JSON list"},
      {"[", "the capabilities are not a JSON list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto a = vl::build_authority(c.json);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.error);
  }
}

// Unlike build_authority, make_authority ends the process with code 101 and prints the reason. The
// expected text is a regex, so the * is escaped.
TEST(Grants, BrokenBuiltInGrantsEndTheProcess) {
  EXPECT_EXIT(vl::make_authority(R"([{"identifier":"x","windows":["main"],"remote":["http://a/*"],"permissions":[]}])"),
              testing::ExitedWithCode(101), "built-in permission grants are invalid: capability x: `http://a/\\*`");
}

TEST(Grants, GlobPatternsMatchWholeLabels) {
  using vl::platform::glob_matches;
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_FALSE(glob_matches("main", "mai"));
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("/*", "/a/b?c"));
  EXPECT_FALSE(glob_matches("/*", ""));
  EXPECT_TRUE(glob_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_matches("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_matches("ma?n", "main"));
}

}  // namespace
