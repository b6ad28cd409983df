// The local pages in a real web view: served from the compiled asset table with their
// content-security policy, a fake clock and a recording stand-in of the shell's invoke entry
// point installed before the page's scripts run.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "lib/context.hpp"
#include "platform/assets.hpp"
#include "platform/gobject_ptr.hpp"
#include "support/wait_factor.hpp"
#include "vl_settings.hpp"

using nlohmann::json;

namespace {

// Serves the compiled asset table through a custom URI scheme on the default web context and opens
// each local page in its own GTK window and web view. A user script injected at document start
// replaces the timers, Date.now, the document's visibility and __VL_SHELL__ before the page runs.
// Tests drive a Page through `js`, which runs an async function and returns its result as parsed
// JSON: they advance the fake clock, settle recorded invoke promises by index, and read texts,
// computed styles and screen pixels. Every navigation outside the scheme is recorded and blocked.
// All waiting pumps the default GLib main context on the test thread, and SetUpTestSuite must run
// gtk_init before any Page exists.
constexpr const char* kScheme = "vlapp";
// serve answers only this host; requests for any other host fail with "unknown host".
constexpr const char* kHost = "app.invalid";

// Runs before the page's scripts: a clock and timers that move only when the test says so, a
// document visibility the test switches, and a __VL_SHELL__ that records every call and leaves
// its promise for the test to settle.
constexpr const char* kFakes = R"JS(
(function () {
  // Timers run on their own clock; the wall clock of Date.now() can be set apart from it.
  var now = 1700000000000;
  var skew = 0;
  var timers = [];
  var nextId = 1;
  var visible = window.__VL_TEST_INITIALLY_VISIBLE__;
  var t = {
    calls: [], pending: [], errors: [], violations: [], navigations: [],
    now: function () { return now + skew; },
    setNow: function (v) { skew = v - now; },
    timers: function () { return timers.map(function (x) { return { ms: x.ms, repeat: x.repeat }; }); },
    advance: function (ms) {
      var end = now + ms;
      for (;;) {
        var due = null;
        timers.forEach(function (x) { if (x.at <= end && (!due || x.at < due.at)) due = x; });
        if (!due) break;
        now = due.at;
        if (due.repeat) due.at += due.ms; else timers.splice(timers.indexOf(due), 1);
        due.fn();
      }
      now = end;
    },
    settle: function (index, ok, value) {
      var p = t.pending[index];
      if (ok) p.resolve(value); else p.reject(new Error(value));
    },
    setVisible: function (v) {
      visible = v;
      document.dispatchEvent(new Event("visibilitychange"));
    },
    removeShell: function () { delete window.__VL_SHELL__; }
  };
  window.__test = t;
  Date.now = function () { return now + skew; };
  function add(fn, ms, repeat) {
    var x = { id: nextId++, fn: fn, ms: ms, at: now + ms, repeat: repeat };
    timers.push(x);
    return x.id;
  }
  function clear(id) { timers = timers.filter(function (x) { return x.id !== id; }); }
  window.setInterval = function (fn, ms) { return add(fn, ms, true); };
  window.setTimeout = function (fn, ms) { return add(fn, ms || 0, false); };
  window.clearInterval = clear;
  window.clearTimeout = clear;
  Object.defineProperty(document, "visibilityState", { get: function () { return visible ? "visible" : "hidden"; } });
  Object.defineProperty(document, "hidden", { get: function () { return !visible; } });
  window.addEventListener("error", function (e) { t.errors.push(String(e.message)); });
  window.addEventListener("unhandledrejection", function (e) { t.errors.push("unhandled: " + e.reason); });
  document.addEventListener("securitypolicyviolation", function (e) { t.violations.push(e.violatedDirective); });
  window.__VL_SHELL__ = {
    invoke: function (command) {
      t.calls.push({ command: command, argc: arguments.length });
      return new Promise(function (resolve, reject) { t.pending.push({ resolve: resolve, reject: reject }); });
    }
  };
})();
)JS";

// The type is chosen by the path's suffix; any other suffix is sent as application/octet-stream.
std::string content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

// The policy as the shell sends it: the built-in text with the script hashes in script-src.
std::string policy_with_hashes(const vl::platform::AssetTable& assets) {
  std::string csp = vl::content_security_policy();
  std::string hashes;
  for (const auto& h : assets.script_hashes) hashes += " " + h;
  // Each hash is inserted right after "script-src 'self'". For example, "script-src 'self';
  // style-src …" with hashes h1 and h2 becomes "script-src 'self' h1 h2; style-src …".
  auto at = csp.find("script-src 'self'") + std::string_view("script-src 'self'").size();
  return csp.insert(at, hashes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  // Built on the first request and reused for every later one.
  static const vl::platform::AssetTable assets = vl::platform::embedded_assets();
  std::string path = webkit_uri_scheme_request_get_path(request);
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  // An address that cannot be parsed or names another host gets the same failure path as a missing
  // asset.
  auto body = uri && g_strcmp0(g_uri_get_host(uri), kHost) == 0 ? vl::platform::asset_get(assets, path)
                                                                 : vl::fail("unknown host");
  if (!body) {
    // Both failures are reported as not found, carrying the lookup's own message.
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  gsize size = body->size();
  // The stream gets its own copy, freed with g_free, because `body` is gone once serve returns.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(g_memdup2(body->data(), size), size, g_free);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, content_type(path).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only documents carry the policy; scripts and stylesheets are sent without it.
  if (path.ends_with(".html"))
    soup_message_headers_append(headers, "Content-Security-Policy", policy_with_hashes(assets).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Pumps one pending event at a time without blocking. When nothing is pending it sleeps 1 ms so
// the loop does not spin. Returns false once the scaled limit has passed with `done` still false.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + vl::test::bound(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

class Page {
 public:
  explicit Page(const std::string& page, bool initially_visible = true) {
    // The static initializer registers the scheme once for every Page in the process.
    static bool registered = [] {
      webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kScheme, serve, nullptr, nullptr);
      return true;
    }();
    (void)registered;
    const vl::platform::GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    // The visibility flag is set ahead of the fakes because they read it as they start. In the
    // fakes, advance(ms) runs due timers in order of due time up to now + ms, and a repeating
    // timer is moved on by its period, so advance(45000) fires a 15000 ms interval three times.
    // setNow shifts only Date.now through `skew`, never the timers. settle(i) answers the i-th
    // invoke in call order and wraps a rejection's text in an Error.
    std::string fakes = std::string("window.__VL_TEST_INITIALLY_VISIBLE__ = ") +
                        (initially_visible ? "true" : "false") + ";\n" + kFakes;
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(fakes.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm.get()));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    // The constructor waits on this flag, which is set only when the load has finished.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Page*>(self)->loaded_ = true;
                     }), this);
    // Records where the page tries to go instead of going there: no test leaves loopback.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                                            WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                       // Other decision types, such as responses, keep the default handling.
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                           type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                         return FALSE;
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(d));
                       std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       // Loads of the local scheme go ahead, because returning FALSE leaves the
                       // decision to WebKit.
                       if (uri.starts_with(std::string(kScheme) + ":")) return FALSE;
                       // Any other target is recorded, with "new-window " in front for new-window
                       // actions, and then ignored, so the view stays on its page.
                       static_cast<Page*>(self)->left_to_.push_back(
                           (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "new-window " : "") + uri);
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }), this);
    std::string url = std::string(kScheme) + "://" + kHost + "/" + page;
    webkit_web_view_load_uri(view_, url.c_str());
    EXPECT_TRUE(run_until([&] { return loaded_; })) << "page did not load";
  }
  ~Page() { gtk_widget_destroy(window_); }

  // Runs `body` as an async function in the page and returns its JSON result.
  json js(const std::string& body) {
    struct Out {
      bool done = false;
      std::string text, error;
    } out;
    // Let the page's promise callbacks run before the result is read.
    std::string wrapped = "const __r = await (async () => {" + body +
                          "})(); await new Promise(r => r()); await null; return JSON.stringify(__r === undefined ? null : __r);";
    webkit_web_view_call_async_javascript_function(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A failed call leaves `text` empty and fills `error`. The test records a failure, and
          // js returns a null JSON value instead of parsing.
          if (error) o->error = error->message;
          else {
            g_autofree char* s = jsc_value_to_string(value);
            o->text = s;
          }
          o->done = true;
        },
        &out);
    EXPECT_TRUE(run_until([&] { return out.done; }));
    EXPECT_EQ(out.error, "") << body;
    return out.error.empty() ? json::parse(out.text) : json();
  }
  std::string text(const std::string& id) {
    // `id` is pasted into the script as it is, so it must not contain a quote.
    return js("return document.getElementById('" + id + "').textContent;").get<std::string>();
  }
  json calls() { return js("return __test.calls;"); }

  // Captures the visible region. The caller owns the returned surface and must destroy it; the
  // result is nullptr if the capture fails, since the error is not kept.
  cairo_surface_t* snapshot() {
    cairo_surface_t* surface = nullptr;
    bool done = false;
    struct Ctx {
      cairo_surface_t** surface;
      bool* done;
    } ctx{&surface, &done};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          *c->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          *c->done = true;
        },
        &ctx);
    EXPECT_TRUE(run_until([&] { return done; }));
    return surface;
  }

  // Addresses the page tried to open, in order, as recorded by the decide-policy handler.
  const std::vector<std::string>& left_to() const { return left_to_; }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
  std::vector<std::string> left_to_;
};

// The texts the offline page shows in its two states.
const char* kOfflineTitle = "You are offline";
const char* kOfflineMessage = "Velmora could not be reached. We will keep trying.";
const char* kConnectingTitle = "Connecting to Velmora";
const char* kConnectingMessage = "Checking your connection.";

class PagesTest : public ::testing::Test {
 protected:
  // GTK is set up once for the suite, before the first Page makes a window.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
};

using OfflinePage = PagesTest;
using CapturePanelPage = PagesTest;

// On load the page shows the offline texts, makes no call and sets one repeating 15000 ms timer.
TEST_F(OfflinePage, StartsOfflineAndRetriesEvery15Seconds) {
  Page p("index.html");
  EXPECT_EQ(p.text("title"), kOfflineTitle);
  EXPECT_EQ(p.text("message"), kOfflineMessage);
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
  EXPECT_EQ(p.calls(), json::array());
  EXPECT_EQ(p.js("return __test.timers();"), json::parse(R"([{"ms":15000,"repeat":true}])"));

  // At 14999 ms nothing is due; one more millisecond fires the first attempt.
  p.js("__test.advance(14999);");
  EXPECT_EQ(p.calls(), json::array());
  p.js("__test.advance(1);");
  // The command name alone, no argument object.
  EXPECT_EQ(p.calls(), json::parse(R"([{"command":"retry_connect","argc":1}])"));
  EXPECT_EQ(p.text("title"), kConnectingTitle);
  EXPECT_EQ(p.text("message"), kConnectingMessage);
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), true);

  // Further ticks come every 15 s whatever the outcome, outstanding attempts included.
  p.js("__test.advance(45000);");
  // 45000 more ms fire three more ticks, for four calls in all, although none has been settled. So
  // an attempt does not wait for the previous one.
  EXPECT_EQ(p.calls().size(), 4u);
  EXPECT_EQ(p.js("return __test.errors.concat(__test.violations);"), json::array());
}

TEST_F(OfflinePage, OutcomesOfAnAttempt) {
  struct Case {
    const char* name;
    const char* settle;  // how the stand-in answers
    const char* title;
    const char* message;
  } cases[] = {
      {"false", "__test.settle(0, true, false);", kOfflineTitle, kOfflineMessage},
      {"true", "__test.settle(0, true, true);", kConnectingTitle, kConnectingMessage},
      {"refused", "__test.settle(0, false, 'Command retry_connect not allowed by ACL');", kOfflineTitle, kOfflineMessage},
      {"failed", "__test.settle(0, false, 'boom');", kOfflineTitle, kOfflineMessage},
  };
  // Each case uses a fresh page, so its single attempt is pending promise 0. Only the true answer
  // leaves the connecting texts, and every answer enables the button again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page p("index.html");
    p.js("document.getElementById('retry').click();");
    EXPECT_EQ(p.calls().size(), 1u);
    EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), true);
    p.js(c.settle);
    EXPECT_EQ(p.text("title"), c.title);
    EXPECT_EQ(p.text("message"), c.message);
    EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
    EXPECT_EQ(p.js("return __test.errors;"), json::array());
  }
}

TEST_F(OfflinePage, TryAgainDoesNotShiftTheScheduleAndAnswersApplyInAnyOrder) {
  // The click at 5 s does not restart the timer: its own attempt still comes 10 s later, 15 s
  // after load.
  Page p("index.html");
  p.js("__test.advance(5000); document.getElementById('retry').click();");
  EXPECT_EQ(p.calls().size(), 1u);
  p.js("__test.advance(10000);");  // 15 s after start: the timer's own attempt
  EXPECT_EQ(p.calls().size(), 2u);
  // The later attempt answers first: whichever ends first enables the button.
  p.js("__test.settle(1, true, false);");
  EXPECT_EQ(p.text("title"), kOfflineTitle);
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
  p.js("__test.settle(0, true, true);");
  EXPECT_EQ(p.text("title"), kOfflineTitle);  // a true answer changes nothing
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
}

// Without __VL_SHELL__, a click and a timer tick both end at once on the offline texts with the
// button enabled, and nothing is thrown.
TEST_F(OfflinePage, WithoutTheShellEveryAttemptEndsOfflineAtOnce) {
  Page p("index.html");
  p.js("__test.removeShell(); document.getElementById('retry').click();");
  EXPECT_EQ(p.text("title"), kOfflineTitle);
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
  p.js("__test.advance(15000);");
  EXPECT_EQ(p.text("title"), kOfflineTitle);
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
  EXPECT_EQ(p.js("return __test.errors;"), json::array());
  // An entry point without a callable invoke counts as none.
  p.js("window.__VL_SHELL__ = { invoke: 1 }; document.getElementById('retry').click();");
  EXPECT_EQ(p.js("return document.getElementById('retry').disabled;"), false);
}

TEST_F(OfflinePage, TheReaderOpensTheOriginsOfflinePathInTheSameWindow) {
  Page p("index.html");
  p.js("document.getElementById('reader').click();");
  // The reader link is a navigation, which the policy handler records and blocks. The missing
  // "new-window " prefix shows it would open in the same window.
  ASSERT_TRUE(run_until([&] { return !p.left_to().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(p.left_to(), std::vector<std::string>{std::string(vl::settings::VL_APP_ORIGIN) + "/offline"});
  EXPECT_EQ(p.calls(), json::array());
}

TEST_F(OfflinePage, ShellCssStylesThePage) {
  Page p("index.html");
  EXPECT_EQ(p.js("return getComputedStyle(document.body).backgroundColor;"), "rgb(244, 239, 227)");
  EXPECT_EQ(p.js("return getComputedStyle(document.getElementById('retry')).backgroundColor;"), "rgb(14, 110, 110)");
  EXPECT_EQ(p.js("return __test.violations;"), json::array());
  // The policy is in force: an inline style is refused (and would have been reported above).
  p.js("const s = document.createElement('style'); s.textContent = 'body { background: red; }';"
       "document.head.appendChild(s);");
  EXPECT_EQ(p.js("return getComputedStyle(document.body).backgroundColor;"), "rgb(244, 239, 227)");
  EXPECT_EQ(p.js("return __test.violations;"), json::parse(R"(["style-src-elem"])"));
  cairo_surface_t* shot = p.snapshot();
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(cairo_image_surface_get_format(shot), CAIRO_FORMAT_ARGB32);
  // Writing the capture out happens only when VL_SNAPSHOT_DIR is set.
  if (const char* dir = g_getenv("VL_SNAPSHOT_DIR")) {
    g_autofree char* file = g_build_filename(dir, "offline-page.png", nullptr);
    cairo_surface_write_to_png(shot, file);
  }
  // Pending drawing is flushed before the raw bytes are read.
  cairo_surface_flush(shot);
  int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
  int stride = cairo_image_surface_get_stride(shot);
  const unsigned char* data = cairo_image_surface_get_data(shot);
  // An ARGB32 pixel read as one native 32-bit word has red in bits 16–23, green in 8–15 and blue
  // in 0–7; alpha is ignored. For example, 0xFFF4EFE3 gives {244, 239, 227}.
  auto pixel = [&](int x, int y) {
    std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    return std::array<int, 3>{int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
  };
  EXPECT_EQ(pixel(2, 2), (std::array<int, 3>{244, 239, 227}));           // page background
  // A point 200 pixels left of the centre, which must fall on the card.
  EXPECT_EQ(pixel(w / 2 - 200, h / 2), (std::array<int, 3>{255, 252, 246}));  // the card
  // Counts pixels of exactly these two colors; more than 500 of each shows the button and the mark
  // were painted.
  int accent = 0, mark = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = pixel(x, y);
      accent += c == std::array<int, 3>{14, 110, 110};
      mark += c == std::array<int, 3>{11, 13, 20};
    }
  EXPECT_GT(accent, 500);  // the "Try again" button
  EXPECT_GT(mark, 500);    // the logo mark
  cairo_surface_destroy(shot);
}

TEST_F(OfflinePage, DarkSchemeUsesTheDarkPalette) {
  GtkSettings* settings = gtk_settings_get_default();
  // The preference is set before the Page is made, so its web view reports the dark scheme.
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  {
    Page p("index.html");
    EXPECT_EQ(p.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), true);
    EXPECT_EQ(p.js("return getComputedStyle(document.body).backgroundColor;"), "rgb(18, 21, 31)");
    EXPECT_EQ(p.js("return getComputedStyle(document.getElementById('retry')).color;"), "rgb(11, 13, 20)");
    EXPECT_EQ(p.js("return getComputedStyle(document.getElementById('retry')).backgroundColor;"), "rgb(94, 234, 208)");
    EXPECT_EQ(p.js("return getComputedStyle(document.querySelector('.mark')).backgroundColor;"), "rgb(11, 13, 20)");
    EXPECT_EQ(p.js("return getComputedStyle(document.querySelector('.spark')).backgroundColor;"), "rgb(94, 234, 208)");
  }
  // Restoring the preference here also runs when an EXPECT above fails, because those failures do
  // not end the test, so later tests get the light palette.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST_F(CapturePanelPage, ElapsedTimeCountsWhileVisible) {
  // Loaded hidden, the panel shows zero and sets no timer.
  Page p("capture-panel.html", false);
  EXPECT_EQ(p.text("elapsed"), "00:00:00");
  EXPECT_EQ(p.js("return __test.timers();"), json::array());  // hidden: no timer

  p.js("__test.setVisible(true);");
  EXPECT_EQ(p.text("elapsed"), "00:00:00");
  // Becoming visible starts a repeating 1000 ms timer. 1000 ms gives 00:00:01, and 74000 ms more
  // give 75 s, which is 00:01:15.
  EXPECT_EQ(p.js("return __test.timers();"), json::parse(R"([{"ms":1000,"repeat":true}])"));
  p.js("__test.advance(1000);");
  EXPECT_EQ(p.text("elapsed"), "00:00:01");
  p.js("__test.advance(74000);");
  EXPECT_EQ(p.text("elapsed"), "00:01:15");

  // Hidden: the updates stop and the display keeps its text; shown again, it starts over.
  p.js("__test.setVisible(false); __test.advance(10000);");
  EXPECT_EQ(p.js("return __test.timers();"), json::array());
  EXPECT_EQ(p.text("elapsed"), "00:01:15");
  p.js("__test.setVisible(true);");
  // Shown again, the count restarts from zero instead of going on from 00:01:15.
  EXPECT_EQ(p.text("elapsed"), "00:00:00");
  p.js("__test.setVisible(true);");  // a second visible report starts no second timer
  EXPECT_EQ(p.js("return __test.timers().length;"), 1);

  // The display is worked out from Date.now, not by counting ticks. 3661000 ms is 1 h 1 min 1 s,
  // and 360000000 ms is 100 h, so hours are not limited to two digits. Setting the clock back to 5
  // s before the start and advancing 1 s gives −4 s, shown as zero; 4 s later it is exactly zero,
  // then one second. Setting it forward by 7200 s and advancing 1 s gives 1 + 7200 + 1 = 7202 s,
  // shown as 02:00:02.
  struct Case {
    const char* step;
    const char* shown;
  } cases[] = {
      {"__test.advance(3661000);", "01:01:01"},
      {"__test.advance(360000000 - 3661000);", "100:00:00"},
      {"__test.setNow(__test.now() - 360000000 - 5000); __test.advance(1000);", "00:00:00"},  // clock set back
      {"__test.advance(4000);", "00:00:00"},
      {"__test.advance(1000);", "00:00:01"},
      {"__test.setNow(__test.now() + 7200000); __test.advance(1000);", "02:00:02"},  // set forward
  };
  for (const auto& c : cases) {
    p.js(c.step);
    EXPECT_EQ(p.text("elapsed"), c.shown) << c.step;
  }
  EXPECT_EQ(p.calls(), json::array());
  EXPECT_EQ(p.js("return __test.errors.concat(__test.violations);"), json::array());
}

TEST_F(CapturePanelPage, StartsCountingWhenLoadedVisible) {
  Page p("capture-panel.html", true);
  // Loaded visible, the timer starts at once. 2500 ms fires two ticks and shows 00:00:02.
  EXPECT_EQ(p.js("return __test.timers().length;"), 1);
  p.js("__test.advance(2500);");
  EXPECT_EQ(p.text("elapsed"), "00:00:02");
}

TEST_F(CapturePanelPage, ButtonsAndTheDragHandle) {
  Page p("capture-panel.html", false);
  // Builds a script that sends a left-button mousedown that bubbles to the element matched by
  // `selector`.
  auto press = [](const std::string& selector) {
    return "document.querySelector('" + selector +
           "').dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));";
  };
  // The close and stop buttons act only on click. A mousedown on any other part of the header
  // starts dragging, whatever the button, while one on close or stop starts nothing.
  struct Case {
    std::string action;
    const char* command;  // nullptr: no call
  } cases[] = {
      {"document.getElementById('stop').click();", "capture_panel_stop"},
      {"document.getElementById('close').click();", "hide_capture_panel"},
      {press("#close"), nullptr},
      {press("#stop"), nullptr},  // outside the header
      {press(".pip"), "plugin:window|start_dragging"},
      {press("#drag strong"), "plugin:window|start_dragging"},
      {press("#elapsed"), "plugin:window|start_dragging"},
      {press("#drag"), "plugin:window|start_dragging"},
      {"document.querySelector('#drag').dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 2}));",
       "plugin:window|start_dragging"},
  };
  for (const auto& c : cases) {
    json before = p.calls();
    p.js(c.action);
    json after = p.calls();
    if (!c.command) {
      EXPECT_EQ(after.size(), before.size()) << c.action;
      continue;
    }
    // This is a fatal check, so back() below is never compared when no call was added.
    ASSERT_EQ(after.size(), before.size() + 1) << c.action;
    // Every command goes out with its name alone, which is one argument.
    EXPECT_EQ(after.back(), (json{{"command", c.command}, {"argc", 1}})) << c.action;
  }
  // Failures of the commands are dropped quietly.
  p.js("__test.pending.forEach((x, i) => __test.settle(i, false, 'window layer refused'));");
  EXPECT_EQ(p.js("return __test.errors.concat(__test.violations);"), json::array());
}

TEST_F(CapturePanelPage, WithoutTheShellNothingHappensAndNothingIsShown) {
  Page p("capture-panel.html", true);
  p.js("__test.removeShell();"
       "document.getElementById('stop').click(); document.getElementById('close').click();"
       "document.getElementById('drag').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
       "window.__VL_SHELL__ = {}; document.getElementById('stop').click();"
       "window.__VL_SHELL__ = { invoke() { throw new Error('thrown'); } }; document.getElementById('stop').click();");
  EXPECT_EQ(p.calls(), json::array());
  EXPECT_EQ(p.js("return __test.errors;"), json::array());
  // The thrown message must not reach the page's text either.
  EXPECT_EQ(p.js("return document.body.textContent.includes('thrown');"), false);
}

TEST_F(CapturePanelPage, PanelStylesOverShellCss) {
  Page p("capture-panel.html", true);
  // The panel's own rules override the shell's stylesheet: the body's display, its background, the
  // pip and the stop button. No policy violation is recorded.
  EXPECT_EQ(p.js("return getComputedStyle(document.body).display;"), "block");
  EXPECT_EQ(p.js("return getComputedStyle(document.body).backgroundColor;"), "rgb(255, 252, 246)");
  EXPECT_EQ(p.js("return getComputedStyle(document.querySelector('.pip')).backgroundColor;"), "rgb(229, 69, 15)");
  EXPECT_EQ(p.js("return getComputedStyle(document.getElementById('stop')).backgroundColor;"), "rgb(14, 110, 110)");
  EXPECT_EQ(p.js("return __test.violations;"), json::array());
}

}  // namespace
