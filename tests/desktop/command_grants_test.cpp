// The built-in grants and the program's command handler behind the real command channel, in
// real web views: which page in which window may call which command, sub-frames of another
// origin, and bad input from a page.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <set>
#include <vl_settings.hpp>

#include "lib/authority.hpp"
#include "lib/commands.hpp"
#include "platform/app.hpp"
#include "platform/context.hpp"
#include "support/brotli.hpp"
#include "support/page_driver.hpp"

using namespace vl::platform;
using vl::test::brotli_compress;
using vl::test::pump_for;
using vl::test::pump_until;
using vl::test::run_js;
using vl::test::wait_load;
using namespace std::chrono_literals;

namespace {

// Builds one app for the whole test binary through a global test environment, with a counting
// wrapper around the real authority and a counting command handler in front of the real
// dispatcher, then drives real web views in the "main" and "capturePanel" windows. `open` reuses
// or recreates a window and can load a document that reports a chosen address, `refused_keys`
// calls every known key from that page and collects the ones the grants refuse, and each test
// compares that set with `all_but` of the expected grants. The counters `authority_calls` and
// `handled_calls` run across all tests, so tests compare their growth, not their values. Every
// test relies on the environment's SetUp having filled `app` first.
const std::string origin(vl::settings::VL_APP_ORIGIN);
const std::string host = origin.substr(origin.find("//") + 2);

// The brotli-compressed bodies of the two local pages. Because `index` and `panel` are declared
// before `entries`, they are built before `entries` uses them.
struct Assets {
  std::vector<std::uint8_t> index = brotli_compress("<!doctype html><title>offline</title>");
  std::vector<std::uint8_t> panel = brotli_compress("<!doctype html><title>panel</title>");
  std::vector<AssetEntry> entries{{"/index.html", index}, {"/capture-panel.html", panel}};
};

// Counted across the whole run: every decision of the authority, and every call that gets past it
// to the command handler.
std::size_t authority_calls = 0;
std::size_t handled_calls = 0;
// Filled once by GrantsEnvironment::SetUp and left empty if the build fails.
std::optional<App> app;

// Dereferences `app`, so it may only be called after the environment has built the app.
const AppHandle& handle() { return app->handle(); }

// Both windows have create set to false, so building the app opens no window and each test creates
// the windows it needs. The panel is hidden and has its own page, while main keeps the default
// page. The authority is the real one behind a counter that records every decision before
// deferring to it.
AppContext make_context() {
  // Static, so the compressed buffers stay alive for the whole program.
  static Assets assets;
  AppContext c;
  c.config.product_name = "Velmora";
  c.config.identifier = "example.velmora.GrantsTest";
  c.config.csp = "default-src 'self'";
  WindowConfig main;
  main.label = "main";
  main.create = false;
  WindowConfig panel;
  panel.label = "capturePanel";
  panel.create = false;
  panel.url = "capture-panel.html";
  panel.visible = false;
  c.config.windows = {main, panel};
  // 32 × 32 pixels at four bytes each gives 4096 bytes. The vector is static so it lives as long
  // as the app.
  static std::vector<std::uint8_t> icon(32 * 32 * 4, 0xff);
  c.default_window_icon = {icon, 32, 32};
  c.assets.entries = assets.entries;
  // The init-capture builds the real authority once and keeps it inside the lambda, so each call
  // costs one count plus one real decision.
  c.authority = [real = vl::make_authority()](const CommandCall& call) {
    ++authority_calls;
    return real(call);
  };
  return c;
}

class GrantsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    AppBuilder builder;
    // Counts each call the authority let through and hands it to the program's own dispatcher
    // unchanged.
    builder.command_handler([](const AppHandle& a, CommandCall& call) {
      ++handled_calls;
      return vl::dispatch_command(a, call);
    });
    auto built = builder.build(make_context(), CommandLine{{"command_grants_test"}, ""});
    // On failure, ASSERT_TRUE returns from SetUp before `app.emplace`, so `app` stays empty.
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
  }
};

// Calling this at namespace scope registers the environment before main runs; `env` exists only to
// hold the result.
const auto* env = ::testing::AddGlobalTestEnvironment(new GrantsEnvironment);

// Shows the given document in the web view as if it stood at `address`.
WebKitWebView* load_at(WebKitWebView* view, const std::string& address, const std::string& html) {
  // The document is shown with `address` as its base URI. The check on location.href confirms that
  // the page really reports that address, which is what the grants are tested against.
  webkit_web_view_load_html(view, html.c_str(), address.c_str());
  EXPECT_TRUE(wait_load(view));
  EXPECT_EQ(run_js(view, "return location.href"), address);
  return view;
}

// Opens the window with its local page, or with the given document standing at `address`
// (the web view then reports `address` as the page's location).
WebKitWebView* open(const std::string& label, const std::optional<std::string>& address = std::nullopt,
                    const std::string& html = "<!doctype html><title>remote</title>") {
  auto existing = handle().window(label);
  // A window that is already open only swaps its document, without a round trip through close and
  // create.
  if (existing && address) return load_at(existing->web_view(), *address, html);
  // Without an address the caller wants the window's own local page, so an open window is closed
  // and the loop is pumped until the handle no longer reports it. Only then does create_window
  // start fresh.
  if (existing) {
    EXPECT_TRUE(existing->close());
    pump_until([&] { return !handle().window(label); });
  }
  auto w = handle().create_window(label, {});
  EXPECT_TRUE(w) << (w ? "" : w.error());
  EXPECT_TRUE((*w)->show());  // a hidden window loads its page when first shown
  auto* view = (*w)->web_view();
  EXPECT_TRUE(wait_load(view));
  if (address) return load_at(view, *address, html);
  return view;
}

// Calls every key once from the page; returns the keys refused by the grants.
std::set<std::string> refused_keys(WebKitWebView* view) {
  // Builds a JavaScript array literal with every command name in single quotes.
  std::string keys = "[";
  for (auto name : vl::command_names) keys += "'" + std::string(name) + "',";
  // Beyond the known commands, these keys cover plugin commands and names that are almost right:
  // wrong case, and a leading space. The grants must refuse all of them.
  keys += "'plugin:window|start_dragging','plugin:window|show','plugin:event|listen','plugin:dialog|message',"
          "'plugin:notification|notify','plugin:opener|open_url','Bridge_info',' bridge_info']";
  // All keys are invoked at once. Only a rejection whose text is exactly the ACL message counts as
  // refused; a rejection for bad arguments means the call passed the grants. The sorted JSON makes
  // the output order stable.
  const std::string out = run_js(view, "const keys = " + keys + R"JS(;
    const refused = [];
    await Promise.all(keys.map((k) => __VL_SHELL__.invoke(k, {}).then(() => {}, (e) => {
      if (e === 'Command ' + k + ' not allowed by ACL') refused.push(k);
    })));
    return JSON.stringify(refused.sort());)JS");
  std::set<std::string> set;
  // Parsing without exceptions turns bad output into a non-array value, so the test records a
  // failure and returns an empty set instead of throwing.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << out;
  if (parsed.is_array())
    for (const auto& k : parsed) set.insert(k.get<std::string>());
  return set;
}

// The universe here must list the same extra keys as refused_keys, otherwise every comparison
// differs by those keys. Erasing a name that is not in the universe does nothing.
std::set<std::string> all_but(std::set<std::string> allowed) {
  std::set<std::string> out(vl::command_names.begin(), vl::command_names.end());
  for (const char* k : {"plugin:window|start_dragging", "plugin:window|show", "plugin:event|listen",
                        "plugin:dialog|message", "plugin:notification|notify", "plugin:opener|open_url", "Bridge_info",
                        " bridge_info"})
    out.insert(k);
  for (const auto& k : allowed) out.erase(k);
  return out;
}

// The grants of a page from the app origin in window main.
const std::set<std::string> web_app = {
    "autostart_get",       "autostart_set",         "bridge_info",         "desktop_signin_cancel",
    "desktop_signin_listen", "desktop_signin_wait", "hide_capture_panel",  "issue_consent_token",
    "notify_user",         "offline_key_destroy",   "offline_key_destroy_all", "offline_key_get",
    "show_capture_panel",  "start_system_capture",  "submit_recent_meetings"};
// The grants of the capture panel's own page.
const std::set<std::string> capture_panel = {"bridge_info", "capture_panel_stop", "hide_capture_panel",
                                             "retry_connect", "plugin:window|start_dragging"};

// The local page in window main gets the union of both sets; names that are in both, such as
// bridge_info and hide_capture_panel, appear once.
std::set<std::string> offline_page() {
  std::set<std::string> s = web_app;
  s.insert(capture_panel.begin(), capture_panel.end());
  return s;
}

}  // namespace

// Three cases: the local page in main gets the union, the panel's local page gets only its own
// set, and main at the app origin gets web_app whatever the path, query or fragment.
TEST(Grants, EachPageGetsExactlyItsCommands) {
  EXPECT_EQ(refused_keys(open("main")), all_but(offline_page()));
  EXPECT_EQ(refused_keys(open("capturePanel")), all_but(capture_panel));
  for (const std::string path : {"/", "/offline", "/settings?tab=1#top"})
    EXPECT_EQ(refused_keys(open("main", origin + path)), all_but(web_app)) << path;
}

// Each address differs from the app origin in one way: scheme, port, a host that only begins with
// it, an unrelated host, or a plain http address.
TEST(Grants, PagesOfOtherOriginsGetNothing) {
  for (const std::string address :
       {"http://" + host + "/", "https://" + host + ":8443/",
        "https://" + host + ".evil.example/", std::string("https://evil.example/"),
        std::string("http://app.invalid/index.html")}) {
    EXPECT_EQ(refused_keys(open("main", address)), all_but({})) << address;
  }
  // The web application outside window main.
  EXPECT_EQ(refused_keys(open("capturePanel", origin + "/")), all_but({}));
}

// A data: URL frame has an opaque origin. Its script checks four routes: whether the shell object
// exists in the frame, calling the parent's invoke, raising the request event on the parent, and
// the native message handler. It then reports the outcomes to the parent.
TEST(Grants, AFrameOfAnotherOriginCannotCall) {
  const std::string frame =
      "<script>"
      "const tries = [];"
      "tries.push(typeof window.__VL_SHELL__);"
      "try { parent.__VL_SHELL__.invoke('notify_user', {title: 'x', body: 'y'}); tries.push('reached'); }"
      " catch (e) { tries.push('blocked'); }"
      "try { parent.dispatchEvent(new CustomEvent('__vl_shell_request', {detail: JSON.stringify({id: 1,"
      " body: JSON.stringify({command: 'notify_user', args: {title: 'x', body: 'y'}})})})); tries.push('reached'); }"
      " catch (e) { tries.push('blocked'); }"
      "tries.push(typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlShell));"
      "parent.postMessage(tries.join(' '), '*');"
      "</script>";
  std::string encoded;
  // Every byte becomes %XX so the script travels through the data URL unchanged; for example '<'
  // becomes %3C.
  for (unsigned char c : frame) encoded += fmt::format("%{:02X}", c);
  // The listener is set up before the iframe, so the frame's message cannot arrive before anyone
  // is waiting for it.
  const std::string page = "<!doctype html><script>window.heard = new Promise((r) => addEventListener('message',"
                           " (e) => r(e.data)));</script><iframe src=\"data:text/html," + encoded + "\"></iframe>";
  auto* view = open("main", origin + "/", page);
  const auto before = authority_calls;
  EXPECT_EQ(run_js(view, "return await window.heard"), "undefined blocked blocked undefined");
  // Gives any stray request time to reach the authority before the counter is compared.
  pump_for(200ms);
  EXPECT_EQ(authority_calls, before);
  // The page itself still calls with its own grants.
  EXPECT_EQ(run_js(view, "return await __VL_SHELL__.invoke('retry_connect').catch((e) => e)"),
            "Command retry_connect not allowed by ACL");
}

TEST(Grants, BadInputIsAnsweredOnceAndTheLoopStaysResponsive) {
  auto* view = open("main", origin + "/");
  struct Case {
    std::string call, want;
  } cases[] = {
      // Huge argument objects: the extra members are ignored, the wrong type is reported.
      {"__VL_SHELL__.invoke('offline_key_get', {profileId: 5, pad: 'x'.repeat(8 << 20)})",
       "invalid args `profileId` for command `offline_key_get`: invalid type: integer `5`, expected a string"},
      {"__VL_SHELL__.invoke('submit_recent_meetings', {entries: Array.from({length: 100000}, (_, i) => ["
       "String(i), 't'])})",
       "any"},
      {"__VL_SHELL__.invoke('start_system_capture', {consentToken: 'x'.repeat(4 << 20)})", "ok"},
      // Deep nesting, as deep as the page can write it.
      {"__VL_SHELL__.invoke('notify_user', {title: JSON.parse('['.repeat(5000) + ']'.repeat(5000)), body: ''})",
       "invalid args `title` for command `notify_user`: invalid type: sequence, expected a string"},
      {"(() => { let v = {}; for (let i = 0; i < 200000; i++) v = {v}; return __VL_SHELL__.invoke('bridge_info', v);"
       " })()",
       "any"},
      // Lone surrogates and odd texts.
      {"__VL_SHELL__.invoke('offline_key_get', {profileId: 'a\\ud800b'})", "any"},
      {"__VL_SHELL__.invoke('autostart_set', {enabled: 'on\\u0000\\n\\u{1F600}'})",
       "invalid args `enabled` for command `autostart_set`: invalid type: string \"on\\0\\n\xF0\x9F\x98\x80\", "
       "expected a boolean"},
      {"__VL_SHELL__.invoke('autostart_set', new Uint8Array([1, 2, 3]))",
       "invalid args `enabled` for command `autostart_set`: command autostart_set expected a value for key enabled but "
       "the IPC call used a bytes payload"},
      {"__VL_SHELL__.invoke('autostart_set', [true])",
       "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
      {"__VL_SHELL__.invoke('autostart_set', null)",
       "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
  };
  for (const auto& c : cases) {
    // A resolved call yields 'ok' and a rejected one its text, so each case compares a single
    // string.
    const auto got = run_js(view, "try { const v = await " + c.call + "; return 'ok'; } catch (e) { return String(e); }");
    EXPECT_FALSE(got.starts_with("error: ")) << c.call << " -> " << got;
    // "any" accepts every outcome except the "error: " prefix checked above.
    if (c.want != "any") EXPECT_EQ(got, c.want) << c.call;
  }

  // Thousands of calls, allowed and refused, each settled exactly once.
  const auto before = handled_calls;
  // 4000 calls cycle through four commands, 1000 each: one allowed that succeeds with {}, one
  // refused, one allowed that lacks its argument, and one unknown. The per-call `settled` counter
  // catches any promise settled more than once.
  const auto result = run_js(view, R"JS(
    const calls = [];
    for (let i = 0; i < 4000; i++) {
      const cmd = ['desktop_signin_cancel', 'retry_connect', 'offline_key_get', 'no_such'][i % 4];
      let settled = 0;
      calls.push(__VL_SHELL__.invoke(cmd, {}).then(() => ['ok', ++settled], (e) => [e, ++settled]));
    }
    const all = await Promise.all(calls);
    const by = {};
    for (const [what, n] of all) { if (n !== 1) return 'settled twice'; by[what] = (by[what] || 0) + 1; }
    return JSON.stringify(by);)JS");
  EXPECT_EQ(result,
            R"({"ok":1000,"Command retry_connect not allowed by ACL":1000,)"
            R"("invalid args `profileId` for command `offline_key_get`: command offline_key_get missing required key profileId":1000,)"
            R"("Command no_such not allowed by ACL":1000})");
  // Only the two allowed commands reach the handler, the failing offline_key_get included: 1000 +
  // 1000 = 2000. So argument errors arise after the grants.
  EXPECT_EQ(handled_calls - before, 2000u);
  // A simple evaluation still answering shows the loop is not stuck.
  EXPECT_EQ(run_js(view, "return 1 + 1"), "2");
}

TEST(Commands, TheCapturePanelIsShownAndHiddenFromThePage) {
  // Closes any panel left by earlier tests, so the first show and hide find no window at all.
  if (auto panel = handle().window("capturePanel")) {
    EXPECT_TRUE(panel->close());
    pump_until([] { return !handle().window("capturePanel"); });
  }
  auto* view = open("main", origin + "/");
  const std::string show = "return JSON.stringify(await __VL_SHELL__.invoke('show_capture_panel'))";
  const std::string hide = "return JSON.stringify(await __VL_SHELL__.invoke('hide_capture_panel'))";
  // No panel window: nothing to do, and no failure.
  EXPECT_EQ(run_js(view, show), "null");
  EXPECT_EQ(run_js(view, hide), "null");

  // The panel is configured as hidden, so it starts invisible.
  auto panel = handle().create_window("capturePanel", {});
  ASSERT_TRUE(panel) << panel.error();
  EXPECT_FALSE((*panel)->is_visible().value());
  EXPECT_EQ(run_js(view, show), "null");
  EXPECT_TRUE((*panel)->is_visible().value());
  // A hidden window loads its page only when first shown, so the panel's page is awaited before it
  // is used below.
  ASSERT_TRUE(wait_load((*panel)->web_view()));
  EXPECT_EQ(run_js(view, hide), "null");
  EXPECT_FALSE((*panel)->is_visible().value());
  // The panel's own page may hide it, not show it.
  EXPECT_EQ(run_js((*panel)->web_view(), "return await __VL_SHELL__.invoke('show_capture_panel').catch((e) => e)"),
            "Command show_capture_panel not allowed by ACL");
  EXPECT_EQ(run_js((*panel)->web_view(), hide), "null");
}

TEST(Commands, RecordsReachThePageInTheirFieldOrder) {
  auto* view = open("main", origin + "/");
  // The order must match the record's field order exactly.
  EXPECT_EQ(run_js(view, "return Object.keys(await __VL_SHELL__.invoke('bridge_info')).join(',')"),
            "bridgeVersion,appVersion,platform,capabilities,managed,updateMode,updateChannel");
}
