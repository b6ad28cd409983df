// The shell core in a real GTK application with real web views: windows from their entries, the
// local pages, single instance over the session bus, application events and the command channel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/main_thread.hpp"
#include "support/brotli.hpp"
#include "support/http_receiver.hpp"
#include "support/page_driver.hpp"
#include "support/reply_server.hpp"

using namespace vl::platform;
using vl::test::brotli_compress;
using vl::test::pump_for;
using vl::test::pump_until;
using vl::test::run_js;
using vl::test::wait_load;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Both the first instance and the single-instance test's second start build from make_context, so
// both processes carry this identifier.
constexpr const char* kIdentifier = "example.velmora.ShellTest";
// index.html is expected to come back with exactly this header, and its script-src 'self' is why
// the inline script in Assets never runs while /app.js does.
constexpr const char* kCsp = "default-src 'self'; script-src 'self'; frame-ancestors 'self'";

// The local pages of the test: a page with an external and an inline script and a same-origin
// frame.
struct Assets {
  // Entries are stored brotli-compressed. The external script sets appRan, the inline one sets
  // inlineRan, and the iframe gives the navigation tests a sub-frame request to /frame.html.
  std::vector<std::uint8_t> index = brotli_compress(
      "<!doctype html><html><head><title>local</title><script src=\"/app.js\"></script>"
      "<script>window.inlineRan = true</script></head>"
      "<body><iframe src=\"/frame.html\"></iframe></body></html>");
  std::vector<std::uint8_t> app = brotli_compress("window.appRan = true;");
  std::vector<std::uint8_t> frame = brotli_compress("<!doctype html><title>frame</title>");
  // Declared after the three buffers because members initialise in declaration order, so index,
  // app and frame already hold data when the entries are built from them.
  std::vector<AssetEntry> entries{{"/index.html", index}, {"/app.js", app}, {"/frame.html", frame}};
};

// One command call as the authority or the handler saw it, so the tests can compare the two lists.
struct Seen {
  std::string command, label, page_url;
  nlohmann::json args;
};

// What the test's authority and handler saw, main thread only.
struct Record {
  // The authority sees every call, refused ones included; the handler sees only calls the
  // authority let through. With 3000 calls of which 1000 are refused, that is 3000 against 2000.
  std::vector<Seen> authority_calls, handler_calls;
  // Filled by the single_instance callback when a second start hands over its command line.
  std::vector<std::string> second_args;
  std::string second_cwd;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
};

// Shared by every test; the channel tests reset it with record = {} before counting calls.
Record record;
// Emplaced only by ShellEnvironment::SetUp, so handle() is usable only after a successful build.
std::optional<App> app;

const AppHandle& handle() { return app->handle(); }

// A deep link plus an argument containing a space, checked verbatim on the first instance. The cwd
// here is empty, yet the first instance is expected to report "/", the directory the child is
// spawned in.
CommandLine second_start_line() { return {{"velmora-desktop", "velmora://open/chat?x=1", "plain arg"}, ""}; }

AppContext make_context() {
  // Static, so the asset buffers live for the whole process while the context takes its entries
  // from them.
  static Assets assets;
  AppContext c;
  c.config.product_name = "Velmora";
  c.config.identifier = kIdentifier;
  c.config.csp = kCsp;
  WindowConfig main;
  main.label = "main";
  // Not opened by build; each test opens it itself through create_window, mostly via open_main.
  main.create = false;
  main.title = "Velmora";
  main.width = 1280;
  main.height = 840;
  main.min_width = 1024;
  main.min_height = 720;
  WindowConfig panel;
  panel.label = "capturePanel";
  panel.create = false;
  panel.url = "frame.html";
  panel.title = "Velmora Capture";
  panel.width = 360;
  panel.height = 140;
  // These values are read back by the CapturePanel test. Because visible is false, the panel stays
  // hidden and does not load its page until show is called.
  panel.resizable = panel.focus = panel.visible = panel.decorations = false;
  panel.always_on_top = panel.skip_taskbar = true;
  c.config.windows = {main, panel};
  // 32 × 32 pixels at four bytes each is 4096 bytes, all 0xff; the main window test checks the
  // icon's width of 32.
  static std::vector<std::uint8_t> icon(32 * 32 * 4, 0xff);
  c.default_window_icon = {icon, 32, 32};
  c.assets.entries = assets.entries;
  // Records every call, then refuses only "refused" with the exact message the page is expected to
  // receive. An empty Status lets the call through to handle_command.
  c.authority = [](const CommandCall& call) -> vl::Status {
    record.authority_calls.push_back({call.command, call.window_label, call.page_url, call.args});
    if (call.command == "refused") return vl::fail("Command refused not allowed by ACL");
    return {};
  };
  return c;
}

// Returns true when it took the command and false otherwise. An unknown name falls to false, and
// the page then sees "Command unknown_cmd not found".
bool handle_command(const AppHandle&, CommandCall& call) {
  record.handler_calls.push_back({call.command, call.window_label, call.page_url, call.args});
  if (call.command == "echo") {
    // Echoes the arguments back, which is how the channel tests check their round trip, null
    // included.
    call.responder.resolve(call.args);
  } else if (call.command == "fail") {
    call.responder.reject("plain failure");
  } else if (call.command == "later") {
    // The responder is moved into a detached thread and resolved about 5 ms later off the main
    // thread, so replies answered from another thread are exercised. args is captured by copy
    // because call does not outlive this function.
    std::thread([r = std::move(call.responder), args = call.args]() mutable {
      std::this_thread::sleep_for(5ms);
      r.resolve(args);
    }).detach();
  } else if (call.command == "throws") {
    // The page is expected to get the generic "Command throws failed", not the exception's text.
    throw std::runtime_error("boom");
  } else {
    return false;
  }
  return true;
}

// One application per process, as in the client. A run with VL_SECOND_START set is the second
// start of the single-instance test: building hands its command line to the first and exits.
class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bool second = std::getenv("VL_SECOND_START") != nullptr;
    AppBuilder builder;
    // Runs in the first instance when a second start hands over its line; it only records the
    // arguments and cwd for the SingleInstance test.
    builder.single_instance([](const AppHandle&, const CommandLine& line) {
      record.second_args = line.args;
      record.second_cwd = line.cwd;
    });
    builder.command_handler(handle_command);
    builder.on_window_event([](const AppHandle&, const WebviewWindow& w, WindowEvent e) {
      record.window_events.emplace_back(w.label(), e);
    });
    // The first instance is built with the single argument "shell_test", which the SingleInstance
    // test later expects from launch_command_line, unchanged by the handover.
    auto built = builder.build(make_context(), second ? second_start_line() : CommandLine{{"shell_test"}, ""});
    // 99 differs from the 0 the parent test expects, so reaching this line would fail that test.
    if (second) std::_Exit(99);  // never reached: a second start ends inside build
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
  }
};

// Registered during static initialisation, before main. gtest takes ownership and runs SetUp once
// before the first test.
const auto* env = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Closes any existing main window and waits until the handle forgets it, because create_window
// refuses a second window under the same label. It then waits for the page to load.
std::shared_ptr<WebviewWindow> open_main(WebviewOptions options = {}) {
  if (auto w = handle().window("main")) {
    EXPECT_TRUE(w->close());
    pump_until([] { return !handle().window("main"); });
  }
  auto w = handle().create_window("main", std::move(options));
  EXPECT_TRUE(w) << (w ? "" : w.error());
  EXPECT_TRUE(wait_load((*w)->web_view()));
  return *w;
}

// The fetch runs inside the page. app.js carries no policy header and is expected to yield "null".
std::string csp_header(WebKitWebView* view, const std::string& path) {
  return run_js(view, "return (await fetch('" + path + "')).headers.get('Content-Security-Policy')");
}

// The signal handlers connected to an object: handler ids are numbered in order across the
// process, so every id below a fresh one is asked about.
int handlers_on(gpointer object) {
  // ref_sink takes the label's floating reference, so the g_autoptr unref frees the probe at scope
  // exit.
  g_autoptr(GObject) probe = G_OBJECT(g_object_ref_sink(gtk_label_new("")));
  // A fresh connection gets the next id in the process-wide sequence, so every id below it has
  // already been handed out somewhere.
  const gulong next = g_signal_connect(probe, "show", G_CALLBACK(+[] {}), nullptr);
  int count = 0;
  // is_connected returns 0 or 1 for each id on this object. If next is 500, ids 1 to 499 are
  // checked and the count is the number of them connected here.
  for (gulong id = 1; id < next; ++id) count += g_signal_handler_is_connected(object, id);
  return count;
}

}  // namespace

TEST(Windows, MainIsBuiltFromItsEntryAndShowsTheLocalPage) {
  auto main = open_main();
  EXPECT_EQ(main->label(), "main");
  EXPECT_EQ(handle().window("main"), main);
  // The main entry has no url, so it opens index.html on the app origin.
  EXPECT_EQ(main->url(), "vlapp://app.invalid/index.html");
  auto* w = main->gtk_window();
  EXPECT_STREQ(gtk_window_get_title(w), "Velmora");
  int width = 0, height = 0;
  gtk_window_get_default_size(w, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 840);
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));
  EXPECT_TRUE(main->is_visible().value());
  GdkPixbuf* icon = gtk_window_get_icon(w);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);

  // Label clashes and unknown labels fail with these exact messages and create nothing.
  EXPECT_EQ(handle().create_window("main", {}).error(), "a window with label main already exists");
  EXPECT_EQ(handle().create_window("nope", {}).error(), "no window entry with label nope");
}

TEST(Windows, CapturePanelStaysHiddenUndecoratedAndFixed) {
  auto panel = handle().create_window("capturePanel", {});
  ASSERT_TRUE(panel) << panel.error();
  auto* w = (*panel)->gtk_window();
  EXPECT_FALSE((*panel)->is_visible().value());
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_FALSE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));
  EXPECT_FALSE(gtk_window_get_focus_on_map(w));
  // Hidden, it has not loaded its page yet; shown, it does.
  pump_for(std::chrono::milliseconds(200));
  // Empty while hidden, even after 200 ms of pumping: the panel loads only once shown.
  EXPECT_EQ((*panel)->url(), "");
  ASSERT_TRUE((*panel)->show());
  EXPECT_TRUE((*panel)->is_visible().value());
  EXPECT_TRUE(wait_load((*panel)->web_view()));
  EXPECT_EQ((*panel)->url(), "vlapp://app.invalid/frame.html");

  // Cleared first so the first event seen is the one this close produces.
  record.window_events.clear();
  ASSERT_TRUE((*panel)->close());
  ASSERT_TRUE(pump_until([] { return !record.window_events.empty(); }));
  EXPECT_EQ(record.window_events[0].first, "capturePanel");
  EXPECT_EQ(record.window_events[0].second, WindowEvent::Destroyed);
  EXPECT_EQ(handle().window("capturePanel"), nullptr);
  // The shared_ptr outlives the window; calls on it afterwards fail with this message.
  EXPECT_EQ((*panel)->show().error(), "window capturePanel is destroyed");
}

// The capture panel is shown and hidden thousands of times a day: each time must leave the window
// as it found it, whichever way it was shown.
TEST(Windows, ShowingAndHidingAgainLeavesNothingBehind) {
  auto panel = handle().create_window("capturePanel", {});
  ASSERT_TRUE(panel) << panel.error();
  auto cycle = [&] {
    ASSERT_TRUE((*panel)->show());
    pump_for(std::chrono::milliseconds(5));
    ASSERT_TRUE((*panel)->hide());
    // Covers the second way of showing, so both paths are repeated in each cycle.
    ASSERT_TRUE((*panel)->set_focus());  // presenting shows a hidden window too
    pump_for(std::chrono::milliseconds(5));
    ASSERT_TRUE((*panel)->hide());
  };
  // One cycle runs before the baseline so that handlers connected once on first show are counted
  // in before, not as growth.
  cycle();
  const int before = handlers_on((*panel)->gtk_window());
  for (int i = 0; i < 100; ++i) cycle();
  // An equal count after 100 cycles means neither show path connects a handler that hide leaves
  // behind.
  EXPECT_EQ(handlers_on((*panel)->gtk_window()), before);
  EXPECT_FALSE((*panel)->is_visible().value());

  // Destroyed while shown, it still goes cleanly.
  ASSERT_TRUE((*panel)->show());
  ASSERT_TRUE((*panel)->close());
  ASSERT_TRUE(pump_until([] { return !handle().window("capturePanel"); }));
}

TEST(LocalPages, ServedFromTheTableWithTheirPolicy) {
  auto main = open_main();
  auto* view = main->web_view();
  EXPECT_EQ(csp_header(view, "/index.html"), kCsp);
  // Only the page itself carries the policy; scripts are served without it.
  EXPECT_EQ(csp_header(view, "/app.js"), "null");
  // The header is in force: the page's own script ran, the inline one was refused.
  EXPECT_EQ(run_js(view, "return String(window.appRan) + ' ' + String(window.inlineRan)"), "true undefined");
  EXPECT_EQ(run_js(view, "return document.title"), "local");
  // Resolved against the app origin, this path is not in the asset table, so the fetch fails.
  EXPECT_EQ(run_js(view, "return fetch('/etc/hostname').then(() => 'served', () => 'refused')"), "refused");

  // A missing asset, a foreign host, a path outside the table and a traversal path; each reopens
  // main at that address and expects the load to fail.
  for (std::string bad : {"vlapp://app.invalid/missing.html", "vlapp://other.invalid/index.html",
                          "vlapp://app.invalid/etc/passwd", "vlapp://app.invalid/../../../../etc/passwd"}) {
    WebviewOptions options;
    options.url = bad;
    EXPECT_TRUE(main->close());
    // Waits for the close to finish, because create_window fails while the label is still taken.
    pump_until([] { return !handle().window("main"); });
    main = *handle().create_window("main", std::move(options));
    EXPECT_FALSE(wait_load(main->web_view())) << bad;
  }
}

TEST(Navigation, EveryNavigationIsAskedAndNewWindowsNeverOpen) {
  std::vector<std::string> asked, new_windows;
  std::vector<std::pair<std::string, NavigationStage>> responses;
  WebviewOptions options;
  options.on_navigation = [&](const NavigationRequest& request) {
    // Response stages are only recorded and allowed; only the Request stage decides, and it denies
    // blocked.html.
    if (request.stage != NavigationStage::Request) {
      responses.emplace_back(request.url, request.stage);
      return NavigationVerdict::Allow;
    }
    asked.push_back(request.url);
    return request.url.ends_with("/blocked.html") ? NavigationVerdict::Deny : NavigationVerdict::Allow;
  };
  options.on_new_window = [&](const std::string& url) { new_windows.push_back(url); };
  options.init_scripts = {"window.initRan = true;"};
  auto main = open_main(std::move(options));
  auto* view = main->web_view();
  // The top frame is asked first, then its iframe, so the sub-frame goes through the same hook.
  ASSERT_TRUE(pump_until([&] { return asked.size() >= 2; }));
  EXPECT_EQ(asked[0], "vlapp://app.invalid/index.html");
  EXPECT_EQ(asked[1], "vlapp://app.invalid/frame.html");  // the sub-frame is asked too
  // Responses tell the frames apart.
  ASSERT_TRUE(pump_until([&] { return responses.size() >= 2; }));
  EXPECT_EQ(responses[0], std::pair("vlapp://app.invalid/index.html"s, NavigationStage::TopFrameResponse));
  EXPECT_EQ(responses[1], std::pair("vlapp://app.invalid/frame.html"s, NavigationStage::SubFrameResponse));
  // Init scripts run in the top frame only.
  EXPECT_EQ(run_js(view, "return String(window.initRan) + ' ' + String(document.querySelector('iframe').contentWindow.initRan)"),
            "true undefined");

  run_js(view, "location.href = '/blocked.html'; return 1");
  // The denied request is seen before the 200 ms wait that shows the page stayed where it was.
  ASSERT_TRUE(pump_until([&] { return asked.back().ends_with("/blocked.html"); }));
  pump_for(200ms);
  EXPECT_EQ(main->url(), "vlapp://app.invalid/index.html");

  // Counts the application's windows so that window.open can be shown to add none.
  auto windows_before = g_list_length(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())));
  // No click: the top frame's request reaches the handler all the same.
  EXPECT_EQ(run_js(view, "return String(window.open('https://elsewhere.example/x'))"), "null");
  ASSERT_TRUE(pump_until([&] { return !new_windows.empty(); }));
  pump_for(200ms);
  EXPECT_EQ(new_windows, std::vector<std::string>{"https://elsewhere.example/x"});
  EXPECT_EQ(g_list_length(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()))), windows_before);
}

// Requests for a new window made without a click (a page's own scripts, not the test's, which
// run as a user's gesture): the top frame's reach the handler, whatever they name; a sub-frame's,
// of the same origin or another, never do. A target naming a frame of the page loads there.
TEST(Navigation, UnpromptedNewWindowsOfTheTopFrameOnlyReachTheHandler) {
  // Runs in both iframes. Each posts to the top once done, and none of its opens may reach the
  // handler.
  const std::string opens_in_frame =
      "window.open('https://elsewhere.example/from-frame');"
      "const a = document.createElement('a'); a.href = 'https://elsewhere.example/frame-link';"
      "a.target = '_blank'; document.body.appendChild(a); a.click();"
      "top.postMessage('frame done', '*');";
  // Once both frames are done.
  const std::string opens_in_top =
      "window.open('/in-app?q=1'); window.open('https://elsewhere.example/named', 'help');"
      "window.open('https://elsewhere.example/blank', '_BLANK', 'noopener'); window.open();"
      "const a = document.createElement('a'); a.href = 'https://elsewhere.example/top-link';"
      "a.target = '_blank'; document.body.appendChild(a); a.click();"
      "window.intoFrame = window.open('/into-frame', 'inner') === frames[0];";
  // The reply is built per request from the request line; the root page embeds both frames and
  // both scripts.
  vl::test::ReplyServer server([&](const std::string& head) {
    // A connection the web view opens ahead and closes unused brings an empty head.
    const std::string path = head.starts_with("GET ") ? head.substr(4, head.find(' ', 4) - 4) : "";
    std::string body = "<!doctype html><body>" + path;
    // The first frame is named inner and loaded from the same origin; the second is loaded through
    // localhost on the same port. done reaches 2 once both have posted.
    if (path == "/")
      body += "<script>let done = 0; addEventListener('message', () => { if (++done == 2) {" + opens_in_top +
              "window.topDone = true; } });</script><iframe name=inner src='/frame'></iframe>"
              "<iframe src='http://localhost:" + std::to_string(server.port()) + "/frame'></iframe>";
    if (path == "/frame") body += "<script>" + opens_in_frame + "</script>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  });
  std::vector<std::string> new_windows;
  WebviewOptions options;
  options.url = server.origin() + "/";
  options.on_new_window = [&](const std::string& url) { new_windows.push_back(url); };
  if (auto old = handle().window("main")) {
    ASSERT_TRUE(old->close());
    ASSERT_TRUE(pump_until([] { return !handle().window("main"); }));
  }
  const auto windows_before = g_list_length(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())));
  auto main = open_main(std::move(options));
  auto* view = main->web_view();
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return String(window.topDone)") == "true"; }));
  ASSERT_TRUE(pump_until([&] { return new_windows.size() >= 4; }));
  pump_for(300ms);
  // '_BLANK' and 'noopener' still arrive, and window.open() with no address arrives as
  // about:blank. The top link's click is not expected here, and '/into-frame' goes to frame inner.
  EXPECT_EQ(new_windows, (std::vector<std::string>{server.origin() + "/in-app?q=1", "https://elsewhere.example/named",
                                                   "https://elsewhere.example/blank", "about:blank"}));
  // The baseline was taken after the old main closed, so the one extra window is the new main
  // itself.
  EXPECT_EQ(g_list_length(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()))), windows_before + 1);
  EXPECT_EQ(run_js(view, "return String(window.intoFrame)"), "true");
  EXPECT_TRUE(pump_until([&] { return run_js(view, "return frames[0].location.pathname") == "/into-frame"; }));
}

// A load let through to its response is answered again there, or at its failure when no response
// comes; a refusal then leaves the page as it was: no new document, no error page.
TEST(Navigation, ALoadLetThroughIsAnsweredAtItsResponseOrFailure) {
  vl::test::HttpReceiver server;
  std::vector<std::pair<std::string, NavigationStage>> asked;
  WebviewOptions options;
  options.on_navigation = [&](const NavigationRequest& request) {
    // Only http loads are recorded; the local page's own loads pass untouched.
    if (!request.url.starts_with("http:")) return NavigationVerdict::Allow;
    asked.emplace_back(request.url, request.stage);
    // Letting the request through asks the handler again at the response, or at the failure when
    // no response comes.
    if (request.stage == NavigationStage::Request) return NavigationVerdict::AskAtResponse;
    return request.url.ends_with("/shown") ? NavigationVerdict::Allow : NavigationVerdict::Deny;
  };
  auto main = open_main(std::move(options));
  auto* view = main->web_view();
  // A marker that survives only if no new document replaces the page.
  run_js(view, "window.stays = 1; return 1");
  int commits = 0;
  // Counts committed loads; a refusal at the response must leave this at zero.
  auto committed = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, int* n) {
                                      if (e == WEBKIT_LOAD_COMMITTED) ++*n;
                                    }),
                                    &commits);
  // A port whose listener is gone refuses connections: no response ever comes.
  const std::string closed = vl::test::HttpReceiver().url("/");
  for (const std::string& target : {server.url("/away?x=1"), closed + "gone"}) {
    asked.clear();
    run_js(view, "location.href = '" + target + "'; return 1");
    ASSERT_TRUE(pump_until([&] { return asked.size() >= 2; })) << target;
    pump_for(300ms);
    using Asked = std::vector<std::pair<std::string, NavigationStage>>;
    // The refused port still yields a second question, at TopFrameResponse, raised by its failure.
    EXPECT_EQ(asked, (Asked{{target, NavigationStage::Request}, {target, NavigationStage::TopFrameResponse}}));
    EXPECT_EQ(main->url(), "vlapp://app.invalid/index.html") << target;
    EXPECT_EQ(run_js(view, "return window.stays"), "1") << target;
  }
  // Only the /away load reached the live server, and its refusal committed nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(commits, 0);

  // Allowed at its failure, the load ends on the web view's error page.
  run_js(view, "location.href = '" + closed + "shown'; return 1");
  // The allowed failure commits once: the web view's error page, at the refused address.
  EXPECT_TRUE(pump_until([&] { return commits == 1; }));
  EXPECT_EQ(main->url(), closed + "shown");
  // Disconnected because the handler writes to commits, a local of this test.
  g_signal_handler_disconnect(view, committed);
}

// A load refused with DenyAskIfTopFrame is asked about again only when its failure shows it was
// the top frame's, saying whether the program itself asked for the load; the refused address is
// never requested.
TEST(Navigation, ALoadRefusedUnlessTopIsAskedAgainForTheTopFrameOnly) {
  vl::test::HttpReceiver outside;
  // The redirect target; the test expects this receiver never to get a request.
  const std::string target = outside.url("/landing?code=one-time");
  vl::test::ReplyServer server([&](const std::string& head) {
    const std::string path = head.starts_with("GET ") ? head.substr(4, head.find(' ', 4) - 4) : "";
    // Every /redir answer sends the loader to target, where the Request stage refuses it.
    if (path == "/redir")
      return "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // A frame redirected elsewhere, then the page's own move through the same redirect.
    const std::string body = "<!doctype html><iframe src='/redir'></iframe><script>addEventListener('load', () => "
                             "setTimeout(() => { location.href = '/redir'; }, 300));</script>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  });
  std::vector<std::pair<std::string, bool>> asked_again;
  int refused_requests = 0;
  WebviewOptions options;
  // The window's own start load goes straight through the redirect, which is the program_load true
  // case.
  options.url = server.origin() + "/redir";
  options.on_navigation = [&](const NavigationRequest& request) {
    if (request.stage == NavigationStage::TopFrameRefused) asked_again.emplace_back(request.url, request.program_load);
    // Refuses only the target at its Request stage; every other stage and address passes.
    if (request.stage != NavigationStage::Request || request.url != target) return NavigationVerdict::Allow;
    ++refused_requests;
    return NavigationVerdict::DenyAskIfTopFrame;
  };
  if (auto old = handle().window("main")) {
    ASSERT_TRUE(old->close());
    ASSERT_TRUE(pump_until([] { return !handle().window("main"); }));
  }
  // The program's own load, redirected.
  auto main = handle().create_window("main", std::move(options));
  ASSERT_TRUE(main) << main.error();
  // The start load's refusal is asked about again once, as the program's own load.
  ASSERT_TRUE(pump_until([&] { return asked_again.size() == 1; }));
  EXPECT_EQ(asked_again[0], std::pair(target, true));

  // /page loads, its iframe's /redir is refused without a second question, and 300 ms after load
  // the page moves itself to /redir.
  ASSERT_TRUE((*main)->navigate(server.origin() + "/page"));
  ASSERT_TRUE(pump_until([&] { return asked_again.size() == 2; }));
  pump_for(300ms);
  // Three refusals: the start load, the frame and the page's move, of which only two are asked
  // about again.
  EXPECT_EQ(refused_requests, 3);  // the frame's refusal is never asked about again
  EXPECT_EQ(asked_again[1], std::pair(target, false));
  // The page's refused move leaves the top frame on /page.
  EXPECT_EQ((*main)->url(), server.origin() + "/page");
  EXPECT_TRUE(outside.requests().empty());
}

TEST(Pages, WebNotificationPermissionIsDenied) {
  auto main = open_main();
  EXPECT_EQ(run_js(main->web_view(), "return await Notification.requestPermission()"), "denied");
}

TEST(Events, EmittedFromAnyThreadHeardOnTheMainThread) {
  std::vector<std::string> heard;
  bool on_main = true;
  // Records whether each call ran on the main thread, even though the emit below comes from
  // another thread.
  handle().listen("test:event", [&](const std::string& payload) {
    on_main = on_main && main_thread::is_current();
    heard.push_back(payload);
  });
  // A second listener on the same event; both run, in registration order.
  handle().listen("test:event", [&](const std::string& payload) { heard.push_back("second " + payload); });
  // Joined at once, so the event is queued before pumping starts.
  std::thread([] { handle().emit("test:event", R"({"n":1})"); }).join();
  // Has no listener, so heard must stay at exactly two.
  handle().emit("test:other", "x");
  ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{R"({"n":1})", R"(second {"n":1})"}));
  EXPECT_TRUE(on_main);
}

TEST(SingleInstance, ASecondStartHandsOverItsCommandLineAndExitsZero) {
  record.second_args.clear();
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  // Global set-up runs only when a test is selected; the second start ends inside it.
  const char* argv[] = {self, "--gtest_filter=SingleInstance.*", nullptr};
  g_auto(GStrv) envp = g_environ_setenv(g_get_environ(), "VL_SECOND_START", "1", TRUE);
  GPid pid = 0;
  // Spawned in "/", which the first instance must report as cwd; DO_NOT_REAP leaves the exit
  // status for the child watch.
  ASSERT_TRUE(g_spawn_async("/", const_cast<char**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &pid, nullptr));
  std::optional<int> status;
  // Stores the wait status; status lives on the stack but is read only until the pump below sees
  // it set.
  g_child_watch_add(pid, [](GPid, int s, gpointer data) { *static_cast<std::optional<int>*>(data) = s; }, &status);
  ASSERT_TRUE(pump_until([&] { return status.has_value(); }));
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(record.second_args, second_start_line().args);
  // Taken from the child's working directory, since second_start_line passes an empty cwd.
  EXPECT_EQ(record.second_cwd, "/");
  EXPECT_EQ(handle().launch_command_line().args, std::vector<std::string>{"shell_test"});
}

// ---- the command channel ----

namespace {

// A resolved value comes back as "ok " plus its JSON; a rejection comes back as "rejected ", its
// typeof and its text, so tests see the type of what was rejected.
std::string invoke(WebKitWebView* view, const std::string& call) {
  return run_js(view, "try { return 'ok ' + JSON.stringify(await " + call +
                          "); } catch (e) { return 'rejected ' + (typeof e) + ' ' + e; }");
}

}  // namespace

TEST(Channel, TopFrameCallsReachTheHandlerWithLabelAndAddress) {
  auto main = open_main();
  auto* view = main->web_view();
  record = {};
  EXPECT_EQ(invoke(view, "window.__VL_SHELL__.invoke('echo', {a: [1, 'x'], b: null})"),
            R"(ok {"a":[1,"x"],"b":null})");
  ASSERT_EQ(record.handler_calls.size(), 1u);
  EXPECT_EQ(record.handler_calls[0].command, "echo");
  EXPECT_EQ(record.handler_calls[0].label, "main");
  EXPECT_EQ(record.handler_calls[0].page_url, "vlapp://app.invalid/index.html");
  // The address is the frame's real one, also after the page changes its history entry.
  run_js(view, "history.pushState(null, '', '/index.html?moved#x'); return 1");
  EXPECT_EQ(invoke(view, "window.__VL_SHELL__.invoke('echo')"), "ok {}");
  EXPECT_EQ(record.handler_calls.back().page_url, "vlapp://app.invalid/index.html?moved#x");

  // Each call paired with the exact text invoke must return.
  struct Case {
    std::string call, want;
  } cases[] = {
      {"__VL_SHELL__.invoke('refused', {})", "rejected string Command refused not allowed by ACL"},
      {"__VL_SHELL__.invoke('unknown_cmd', {})", "rejected string Command unknown_cmd not found"},
      {"__VL_SHELL__.invoke('fail', {})", "rejected string plain failure"},
      {"__VL_SHELL__.invoke('throws', {})", "rejected string Command throws failed"},
      {"__VL_SHELL__.invoke('later', {n: 7})", R"(ok {"n":7})"},
      {"__VL_SHELL__.invoke('echo', null)", "ok null"},
      {R"(__VL_SHELL__.invoke('echo', {s: 'a\ud800b'}))", "rejected string invalid command request"},
      {R"(__VL_SHELL__.invoke('echo', {s: '\u00e9\u{1F600}'}))", "ok {\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(view, c.call), c.want) << c.call;
  // A refused call never reaches the handler.
  for (const auto& seen : record.handler_calls) EXPECT_NE(seen.command, "refused");
  // The underlying message handler name is not visible to the page.
  EXPECT_EQ(run_js(view, "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlShell)"),
            "undefined");
  // Overwriting the global leaves the entry point in place.
  EXPECT_EQ(run_js(view, "window.__VL_SHELL__ = 1; return typeof window.__VL_SHELL__.invoke"), "function");
}

TEST(Channel, SubFramesGetNoEntryPoint) {
  auto main = open_main();
  auto* view = main->web_view();
  record = {};
  EXPECT_EQ(run_js(view, "const f = document.querySelector('iframe').contentWindow; "
                         "return typeof f.__VL_SHELL__ + ' ' + typeof (f.webkit && f.webkit.messageHandlers && f.webkit.messageHandlers.vlShell)"),
            "undefined undefined");
  // A request event raised in the frame finds no relay there.
  run_js(view, "const f = document.querySelector('iframe').contentWindow; "
               "f.dispatchEvent(new f.CustomEvent('__vl_shell_request', {detail: JSON.stringify({id: 1, body: JSON.stringify({command: 'echo'})})})); return 1");
  pump_for(300ms);
  EXPECT_TRUE(record.authority_calls.empty());
}

TEST(Channel, ThousandsOfCallsAreEachAnsweredOnce) {
  auto main = open_main();
  auto* view = main->web_view();
  record = {};
  // i % 3 chooses later, echo and refused in turn, 1000 each; a reply must carry its own i to
  // count as ok.
  auto result = run_js(view, R"JS(
    const calls = [];
    for (let i = 0; i < 3000; i++) {
      const cmd = i % 3 === 0 ? 'later' : i % 3 === 1 ? 'echo' : 'refused';
      calls.push(__VL_SHELL__.invoke(cmd, {i}).then((v) => v.i === i ? 'ok' : 'wrong', (e) => e === 'Command refused not allowed by ACL' ? 'no' : 'bad'));
    }
    const all = await Promise.all(calls);
    const count = (x) => all.filter((a) => a === x).length;
    return count('ok') + ' ' + count('no') + ' ' + all.length;)JS");
  // 1000 later plus 1000 echo make 2000 ok, and 1000 refused make 1000 no.
  EXPECT_EQ(result, "2000 1000 3000");
  // The authority sees all 3000 calls and the handler only the 2000 it allowed.
  EXPECT_EQ(record.authority_calls.size(), 3000u);
  EXPECT_EQ(record.handler_calls.size(), 2000u);
  // The main loop stays responsive.
  EXPECT_EQ(run_js(view, "return 1 + 1"), "2");
}

TEST(Channel, TheCallingWindowsLabelIsReported) {
  auto panel = handle().create_window("capturePanel", {});
  ASSERT_TRUE(panel);
  ASSERT_TRUE((*panel)->show());
  auto* view = (*panel)->web_view();
  ASSERT_TRUE(wait_load(view));
  record = {};
  EXPECT_EQ(invoke(view, "__VL_SHELL__.invoke('echo', {})"), "ok {}");
  ASSERT_EQ(record.handler_calls.size(), 1u);
  // The label comes from the window whose page made the call, not from main.
  EXPECT_EQ(record.handler_calls[0].label, "capturePanel");
  EXPECT_EQ(record.handler_calls[0].page_url, "vlapp://app.invalid/frame.html");
  // Fails because no pointer press is in progress, as none is under test here.
  EXPECT_EQ((*panel)->start_dragging().error(), "no pointer press to drag from");
  EXPECT_TRUE((*panel)->close());
  pump_until([] { return !handle().window("capturePanel"); });
}
