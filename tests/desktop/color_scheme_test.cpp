// The colour scheme of the started client follows the desktop's Settings portal, with GTK's own
// setting where the portal gives no preference. What a start reads is seen only once, so each case
// is a start of its own: a ColorScheme test runs this binary again for its Started case, in a
// process with GTK's own setting light or dark (a settings.ini of its own), against a stand-in
// portal (python3-dbusmock) or none. The windows are the client's own, built from its context,
// with its local pages.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/context.hpp"
#include "platform/app.hpp"
#include "platform/assets.hpp"
#include "support/bus_name.hpp"
#include "support/loop_ticker.hpp"
#include "support/page_driver.hpp"
#include "support/wait_factor.hpp"

using namespace vl::platform;
using vl::test::LoopTicker;
using vl::test::name_has_owner;
using vl::test::pump_for;
using vl::test::pump_until;
using vl::test::run_js;
using vl::test::wait_load;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kDarkBackground = "rgb(18, 21, 31)";    // the offline page's dark palette
constexpr const char* kLightBackground = "rgb(244, 239, 227)";

// ---- in the parent: one fresh start per case ----

// Runs Started.<name> in a new process whose GTK settings file asks for a dark theme or not; it
// passes when that process ran the case to its end without a failure (its output is the test's).
void run_started(const std::string& name, bool gtk_prefers_dark) {
  const fs::path dir = fs::path(g_get_user_runtime_dir()) / ("scheme-" + name);
  fs::create_directories(dir / "config/gtk-3.0");
  std::ofstream(dir / "config/gtk-3.0/settings.ini")
      << "[Settings]\ngtk-application-prefer-dark-theme=" << (gtk_prefers_dark ? "true" : "false") << "\n";
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  const std::string filter = "--gtest_filter=Started." + name;
  const char* argv[] = {self, filter.c_str(), nullptr};
  g_auto(GStrv) envp = g_environ_setenv(g_get_environ(), "VL_STARTED_DIR", dir.c_str(), TRUE);
  envp = g_environ_setenv(envp, "XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);
  int status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), envp, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr,
                           nullptr, nullptr, &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "Started." << name << " failed";
  EXPECT_TRUE(fs::exists(dir / "passed")) << "Started." << name << " did not run to its end";
}

// ---- in a fresh start ----

const char* started_dir() { return std::getenv("VL_STARTED_DIR"); }

// Marks the case as run to its end, for the parent.
void mark_passed() {
  if (!::testing::Test::HasFailure()) std::ofstream(fs::path(started_dir()) / "passed");
}

GDBusConnection* bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

// A stand-in for the desktop's Settings portal with one method, which runs the given Python code
// (setting `ret`); its log has one line per call.
class Portal {
 public:
  Portal(const char* method, const char* code) {
    const std::string log = (fs::path(started_dir()) / "portal.log").string();
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--session", "-l", log.c_str(), kPortal,
                          kPortalPath, kSettings, nullptr};
    EXPECT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                              GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                              &pid_, nullptr));
    EXPECT_TRUE(pump_until([] { return name_has_owner(kPortal); }, 20s));
    mock("AddMethod", g_variant_new("(sssss)", kSettings, method, "ss", "v", code));
  }
  ~Portal() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);  // one that never answers is busy for good
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // The portal announces a setting's new value (GVariant text, e.g. "uint32 2").
  void setting_changed(const char* ns, const char* key, const char* value) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(ns));
    g_variant_builder_add(&args, "v", g_variant_new_string(key));
    g_variant_builder_add(&args, "v", g_variant_new_variant(g_variant_parse(nullptr, value, nullptr, nullptr, nullptr)));
    mock("EmitSignal", g_variant_new("(sssav)", kSettings, "SettingChanged", "ssv", &args));
  }

  // How many calls of the method the portal has had.
  int calls(const std::string& method) const {
    std::ifstream log(fs::path(started_dir()) / "portal.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.find(" " + method + " ") != std::string::npos;
    return n;
  }

 private:
  void mock(const char* method, GVariant* args) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus(), kPortal, kPortalPath, "org.freedesktop.DBus.Mock",
                                                            method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                            nullptr, &error);
    EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
  }

  GPid pid_ = 0;
};

// The stand-in portal of tests/support/settings_portal.py: it answers ReadOne with the scheme given
// (a number) and floods SettingChanged on demand, faster than dbusmock could.
class ScriptPortal {
 public:
  explicit ScriptPortal(const char* scheme) {
    const std::string script = VL_SOURCE_DIR "/tests/support/settings_portal.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), scheme, nullptr};
    EXPECT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid_, nullptr));
    EXPECT_TRUE(pump_until([] { return name_has_owner(kPortal); }, 20s));
  }
  ~ScriptPortal() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  ScriptPortal(const ScriptPortal&) = delete;
  ScriptPortal& operator=(const ScriptPortal&) = delete;

  // Sends one SettingChanged for color-scheme per value, as fast as the portal can, while this
  // loop runs on; true once the portal has sent them all.
  bool flood(const std::vector<guint32>& values) {
    GVariantBuilder array;
    g_variant_builder_init(&array, G_VARIANT_TYPE("au"));
    for (guint32 v : values) g_variant_builder_add(&array, "u", v);
    bool sent = false;
    g_dbus_connection_call(
        bus(), kPortal, kPortalPath, "vl.test.Flood", "Flood", g_variant_new("(au)", &array), nullptr,
        G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
          if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
            g_variant_unref(reply);
          *static_cast<bool*>(done) = true;
        },
        &sent);
    return pump_until([&] { return sent; }, 600s);
  }

 private:
  GPid pid_ = 0;
};

std::optional<App> app;
const AppHandle& handle() { return app->handle(); }

// The client's application with its own context and pages; the offline page's retries are
// answered "unreachable", so that nothing leaves the machine.
void start_app() {
  AppBuilder builder;
  builder.command_handler([](const AppHandle&, CommandCall& call) {
    if (call.command != "retry_connect") return false;
    call.responder.resolve(false);
    return true;
  });
  auto built = builder.build(vl::build_app_context(embedded_assets()), {{"color_scheme_test"}, ""});
  ASSERT_TRUE(built) << built.error();
  app.emplace(std::move(*built));
}

WebKitWebView* open_main() {
  auto main = handle().create_window("main", {.url = "index.html"});
  EXPECT_TRUE(main) << (main ? "" : main.error());
  if (!main) return nullptr;
  EXPECT_TRUE(wait_load((*main)->web_view()));
  return (*main)->web_view();
}

WebKitWebView* open_panel() {
  auto panel = handle().create_window("capturePanel", {});
  EXPECT_TRUE(panel) << (panel ? "" : panel.error());
  if (!panel) return nullptr;
  EXPECT_TRUE((*panel)->show());  // a hidden panel loads its page once shown
  EXPECT_TRUE(wait_load((*panel)->web_view()));
  return (*panel)->web_view();
}

std::string scheme(WebKitWebView* view) {
  return run_js(view, "return matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'");
}
std::string background(WebKitWebView* view) {
  return run_js(view, "return getComputedStyle(document.body).backgroundColor");
}
bool gtk_prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Records each change of the page's colour scheme ("dark" or "light") in window.__changes.
void record_changes(WebKitWebView* view) {
  EXPECT_EQ(run_js(view, "window.__changes = [];"
                         "matchMedia('(prefers-color-scheme: dark)').addEventListener('change',"
                         "  e => __changes.push(e.matches ? 'dark' : 'light'));"
                         "return 'ok'"),
            "ok");
}
std::string changes(WebKitWebView* view) { return run_js(view, "return __changes.join(' ')"); }

#define SKIP_UNLESS_STARTED() \
  if (!started_dir()) GTEST_SKIP() << "runs in a start of its own, from ColorScheme"

}  // namespace

// ---- the cases, each from a fresh start ----

TEST(ColorScheme, DarkFromThePortalAtStartThenLightLive) { run_started("DarkThenLight", false); }
TEST(ColorScheme, OlderPortalsReadAndNoPreferenceGivesGtksOwnBack) { run_started("OlderPortal", true); }
TEST(ColorScheme, WithoutAPortalGtksOwnSettingDecides) { run_started("NoPortal", true); }
TEST(ColorScheme, APortalThatNeverAnswersDelaysNothing) { run_started("NeverAnswers", true); }
TEST(ColorScheme, AWrongTypedAnswerIsNoPreference) { run_started("WrongType", false); }
TEST(ColorScheme, AFloodOfChangesNeverHoldsTheWindow) { run_started("Flood", false); }

// The portal prefers dark at start: both windows' pages see dark and the offline page takes its
// dark palette, then the portal's change to light reaches them live with a change event.
TEST(Started, DarkThenLight) {
  SKIP_UNLESS_STARTED();
  Portal portal("ReadOne", "ret = dbus.UInt32(1)");
  start_app();
  WebKitWebView* main = open_main();
  ASSERT_TRUE(main);
  EXPECT_TRUE(pump_until([&] { return scheme(main) == "dark"; })) << scheme(main);
  EXPECT_EQ(background(main), kDarkBackground);
  EXPECT_TRUE(gtk_prefers_dark());  // the windows' own theme variant
  WebKitWebView* panel = open_panel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(scheme(panel), "dark");

  record_changes(main);
  record_changes(panel);
  portal.setting_changed("org.freedesktop.appearance", "color-scheme", "uint32 2");
  EXPECT_TRUE(pump_until([&] { return changes(main) == "light" && changes(panel) == "light"; }))
      << changes(main) << " / " << changes(panel);
  EXPECT_EQ(scheme(main), "light");
  EXPECT_EQ(background(main), kLightBackground);
  EXPECT_FALSE(gtk_prefers_dark());
  mark_passed();
}

// A portal without ReadOne answers the older Read, one variant deeper: light over GTK's own dark.
// When the desktop then has no preference, GTK's own setting is back.
TEST(Started, OlderPortal) {
  SKIP_UNLESS_STARTED();
  Portal portal("Read", "ret = dbus.UInt32(2, variant_level=2)");
  start_app();
  WebKitWebView* main = open_main();
  ASSERT_TRUE(main);
  EXPECT_TRUE(pump_until([&] { return scheme(main) == "light"; })) << scheme(main);
  EXPECT_EQ(portal.calls("Read"), 1);

  record_changes(main);
  portal.setting_changed("org.freedesktop.appearance", "color-scheme", "uint32 0");
  EXPECT_TRUE(pump_until([&] { return changes(main) == "dark"; })) << changes(main);
  EXPECT_EQ(background(main), kDarkBackground);
  EXPECT_TRUE(gtk_prefers_dark());
  mark_passed();
}

// No portal on the bus: GTK's own setting (dark here) decides, as it always did.
TEST(Started, NoPortal) {
  SKIP_UNLESS_STARTED();
  ASSERT_FALSE(name_has_owner(kPortal));
  start_app();
  WebKitWebView* main = open_main();
  ASSERT_TRUE(main);
  pump_for(500ms);
  EXPECT_EQ(scheme(main), "dark");
  EXPECT_EQ(background(main), kDarkBackground);
  mark_passed();
}

// The portal takes the call and never answers: the window shows its page all the same, long
// before the bus would give up on the call (25 s), with GTK's own setting.
TEST(Started, NeverAnswers) {
  SKIP_UNLESS_STARTED();
  Portal portal("ReadOne", "time.sleep(3600)");
  const auto start = std::chrono::steady_clock::now();
  start_app();
  WebKitWebView* main = open_main();
  ASSERT_TRUE(main);
  // Scaled for a busy machine, yet short of the bus's own 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::min(vl::test::bound(15s), 24s));
  EXPECT_EQ(portal.calls("ReadOne"), 1);
  EXPECT_EQ(scheme(main), "dark");
  mark_passed();
}

// The portal answers with a signed number, not the unsigned one the setting is: no preference,
// GTK's own light stays, and the client runs on.
TEST(Started, WrongType) {
  SKIP_UNLESS_STARTED();
  Portal portal("ReadOne", "ret = dbus.Int32(1)");
  start_app();
  WebKitWebView* main = open_main();
  ASSERT_TRUE(main);
  EXPECT_TRUE(pump_until([&] { return portal.calls("ReadOne") == 1; }));
  pump_for(1s);  // the answer has come and gone
  EXPECT_EQ(scheme(main), "light");
  EXPECT_FALSE(gtk_prefers_dark());
  mark_passed();
}

// The portal sends 10,000 colour-scheme changes as fast as it can (a second or two here). The
// window's loop never waits a second meanwhile, and the page ends on the last value: with no
// change at all when every signal repeats the scheme it has, and when they alternate with one
// change event per scheme applied: a burst is applied once it ends, and at most once a second
// while it goes on, never once per signal.
TEST(Started, Flood) {
  SKIP_UNLESS_STARTED();
  ScriptPortal portal("1");
  start_app();
  WebKitWebView* main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(pump_until([&] { return scheme(main) == "dark"; })) << scheme(main);
  pump_for(2s);  // the page's own start-up work, which can hold the loop for a while, is over

  constexpr int kSignals = 10000;
  std::vector<guint32> same(kSignals, 1);
  std::vector<guint32> alternating(kSignals);
  for (int i = 0; i < kSignals; ++i) alternating[i] = i % 2 ? 2 : 1;  // ends on 2, light
  const struct {
    const char* name;
    const std::vector<guint32>& values;
    const char* last;
  } cases[] = {{"the same dark", same, "dark"}, {"dark and light by turns", alternating, "light"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_changes(main);
    LoopTicker ticker(20ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(portal.flood(c.values));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(pump_until([&] { return scheme(main) == c.last; })) << scheme(main);
    pump_for(1500ms);  // whatever was still to come has come
    EXPECT_LT(ticker.longest_gap_ms(), 1000 * vl::test::wait_factor());
    const std::string seen = changes(main);
    if (std::string(c.last) == "dark") {
      EXPECT_EQ(seen, "");
    } else {
      EXPECT_TRUE(seen.ends_with("light")) << seen;
      EXPECT_LE(std::count(seen.begin(), seen.end(), ' ') + 1, seconds.count() + 2) << seen;
    }
  }
  mark_passed();
}
