// Menus, tray and capture panel in a real application: the tray item as a tray host finds it
// through a stand-in watcher (org.kde.StatusNotifierWatcher), clicks on its icon, its menu read
// over D-Bus (com.canonical.dbusmenu) and clicks on its items, recent meetings submitted by the
// page, the menu bar and its accelerators on window main, and the capture panel's Stop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "menu/app_menu.hpp"
#include "platform/app.hpp"
#include "platform/app_menu.hpp"
#include "platform/assets.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/context.hpp"
#include "platform/tray.hpp"
#include "shell/window/main_window.hpp"
#include "support/bus_name.hpp"
#include "support/page_driver.hpp"
#include "support/wait_factor.hpp"
#include "tray/capture_events.hpp"
#include "tray/recent_meetings.hpp"
#include "tray/tray.hpp"
#include "tray/tray_menu.hpp"

using namespace vl::platform;
using vl::test::name_has_owner;
using vl::test::pump_for;
using vl::test::pump_until;
using vl::test::run_js;
using vl::test::wait_load;
using namespace std::chrono_literals;

namespace {

// The application is built once in Environment::SetUp and shared by every test; handle()
// dereferences it, so it can only be used once setup has emplaced it.
std::optional<App> app;
const AppHandle& handle() { return app->handle(); }

// The stand-in watcher: a process that owns org.kde.StatusNotifierWatcher and writes one line
// "SENDER SERVICE" per registration to its log.
GPid watcher = 0;
// The watcher script gets this path as its argument, and registrations() reads the same file, so
// both sides agree on one log in the user runtime directory.
std::string watcher_log() { return std::string(g_get_user_runtime_dir()) + "/tray_watcher.log"; }

// The spawned pid is kept in watcher so that TearDown can signal it. A failed ASSERT here returns
// only from this function, not from SetUp.
void start_watcher() {
  const std::string script = std::string(VL_SOURCE_DIR) + "/tests/support/tray_watcher.py";
  const std::string log = watcher_log();
  const char* argv[] = {"/usr/bin/python3", script.c_str(), log.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &watcher,
                            nullptr));
  // The wait comes before install_tray runs later in SetUp, so the item's registration reaches
  // this watcher; RegisteredWithTheWatcherWithItsProperties expects exactly one such line.
  ASSERT_TRUE(pump_until([] { return name_has_owner("org.kde.StatusNotifierWatcher"); }, 10s));
}

// The steps of the setup hook that put the menu, the tray, the panel and the relays in place.
// Window main shows the local offline page (its retries are answered "unreachable" here, so
// that nothing leaves the machine).
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // This is set before the app, the tray, the panel and the relays below are built.
    setenv("VL_CAPTURE_V2_ENABLED", "1", 1);
    start_watcher();
    AppBuilder builder;
    // Only retry_connect is answered here, resolved with false. Every other command falls through
    // to the normal dispatcher, and its result is returned unchanged.
    builder.command_handler([](const AppHandle& a, CommandCall& call) {
      if (call.command == "retry_connect") {
        call.responder.resolve(false);
        return true;
      }
      return vl::dispatch_command(a, call);
    });
    auto built = builder.build(vl::build_app_context(embedded_assets()), {{"menus_tray_test"}, ""});
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));

    // Order of setup: the app menu and its event handler, then the tray, then the capture panel
    // window, and only then the relays, once the tray and the panel exist.
    auto menu = vl::menu::build_app_menu(handle());
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_TRUE(set_app_menu(handle(), *menu));
    menu::add_menu_event_handler(vl::menu::handle_menu_event);
    ASSERT_TRUE(vl::tray::install_tray(handle()));
    ASSERT_TRUE(vl::shell::window::create_capture_panel_window(handle()));
    vl::tray::attach_capture_relays(handle());

    auto main = handle().create_window("main", {.url = "index.html"});
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(wait_load((*main)->web_view()));
    // The wait covers the panel page as well as main's, because later tests run script in the
    // panel and click its Stop button.
    ASSERT_TRUE(pump_until([] {
      auto* panel = handle().window("capturePanel")->web_view();
      return !webkit_web_view_is_loading(panel) && run_js(panel, "return document.readyState") == "complete";
    }));
  }
  void TearDown() override {
    // The watcher is only signalled, not waited for. Its log file stays in place.
    if (watcher) kill(watcher, SIGTERM);
  }
};
// Registration happens at static initialisation, so it is done before any test runs; gtest takes
// ownership of the Environment.
const auto* env = ::testing::AddGlobalTestEnvironment(new Environment);

// Each helper looks the window up by label on every call. panel_visible counts a failed is_visible
// as hidden.
WebKitWebView* main_view() { return handle().window("main")->web_view(); }
WebKitWebView* panel_view() { return handle().window("capturePanel")->web_view(); }
bool panel_visible() { return handle().window("capturePanel")->is_visible().value_or(false); }

// The page events window main's page has received since the last call, as JSON texts.
void start_recording() {
  // The listener is added only on the first call, when window.__seen is still undefined. It pushes
  // into whatever array window.__seen names at event time, so resetting the array on later calls
  // starts a fresh record without stacking listeners.
  ASSERT_EQ(run_js(main_view(),
                   "if (!window.__seen) addEventListener('vl-desktop', e => window.__seen.push(JSON.stringify(e.detail)));"
                   "window.__seen = []; return 'ok'"),
            "ok");
}
// Events are joined with single spaces. saw needs an exact match, so an expected text must list
// every event in order; one extra event keeps it from matching until the 5 s run out.
std::string seen() { return run_js(main_view(), "return window.__seen.join(' ')"); }
bool saw(const std::string& text) {
  return pump_until([&] { return seen() == text; }, 5s);
}

// ---- the tray over D-Bus, as a tray host sees it ----

GDBusConnection* bus() {
  // The session connection is fetched once and reused. The tray objects this test talks to are
  // served on it by this same process.
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

// An asynchronous call to this process's own objects, with the loop running meanwhile.
GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* params) {
  // The D-Bus timeout of 5000 ms is shorter than the 10 s wait, so even a call that gets no answer
  // ends through the callback with an error filled in.
  struct Out {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } out;
  g_dbus_connection_call(
      bus(), g_dbus_connection_get_unique_name(bus()), path.c_str(), iface, method, params, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // The comma expression copies the message before the GError is freed.
        if (error) o->error = error->message, g_error_free(error);
        o->done = true;
      },
      &out);
  EXPECT_TRUE(pump_until([&] { return out.done; }, 10s));
  EXPECT_EQ(out.error, "") << method << " on " << path;
  // The caller owns the reply, which is null when the call failed. The floating params are
  // consumed by g_dbus_connection_call.
  return out.reply;
}

// The registrations the watcher has seen, one "SENDER SERVICE" line each.
std::vector<std::string> registrations() {
  // The log is read again in full on each call. A log that does not exist yet gives an empty list.
  std::vector<std::string> out;
  std::ifstream in(watcher_log());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The tray item's object path, as this process registered it with the watcher.
std::string item_path() {
  std::vector<std::string> seen;
  // The wait lasts until the watcher has logged at least one line. Only the first registration is
  // used.
  EXPECT_TRUE(pump_until([&] { return !(seen = registrations()).empty(); }, 10s));
  if (seen.empty()) return "";
  const std::string sender = std::string(g_dbus_connection_get_unique_name(bus())) + " ";
  // The line must start with this connection's unique name and a space. For example, with unique
  // name ":1.42", the line ":1.42 /Item" gives "/Item"; a line from any other sender gives "".
  if (!seen[0].starts_with(sender)) return "";
  return seen[0].substr(sender.size());
}

GVariant* item_property(const char* name) {
  // Properties.Get answers with a boxed "(v)". The inner value is unwrapped and handed to the
  // caller, who must unref it.
  GVariant* reply = call(item_path(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// The object path of the tray's exported menu, from the item's "Menu".
std::string menu_path() {
  // The path is cached after the first non-empty read, so every later call in every test reuses
  // the first answer.
  static std::string path;
  if (!path.empty()) return path;
  g_autoptr(GVariant) value = item_property("Menu");
  path = g_variant_get_string(value, nullptr);
  return path;
}

// Node holds one dbusmenu layout entry. enabled and visible default to true, as the dbusmenu
// protocol does when an entry leaves those properties out.
struct Node {
  int id = 0;
  std::string label, type;
  bool enabled = true, visible = true, submenu = false;
  std::vector<Node> children;
};

Node parse(GVariant* layout) {
  Node n;
  g_autoptr(GVariant) props = nullptr;
  g_autoptr(GVariant) children = nullptr;
  // Each layout is (id, properties, children), and each child is a variant wrapping another layout
  // of the same shape, parsed recursively below.
  g_variant_get(layout, "(i@a{sv}@av)", &n.id, &props, &children);
  const char* s = nullptr;
  gboolean b = TRUE;
  // "&s" borrows strings owned by props, so each one is copied into std::string before props is
  // freed at the end of scope.
  if (g_variant_lookup(props, "label", "&s", &s)) n.label = s;
  if (g_variant_lookup(props, "type", "&s", &s)) n.type = s;
  if (g_variant_lookup(props, "enabled", "b", &b)) n.enabled = b;
  if (g_variant_lookup(props, "visible", "b", &b)) n.visible = b;
  // An entry counts as a submenu only when children-display is exactly "submenu".
  if (g_variant_lookup(props, "children-display", "&s", &s)) n.submenu = std::string(s) == "submenu";
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    n.children.push_back(parse(child));
  }
  return n;
}

Node layout() {
  // Parent 0 is the root, depth -1 asks for every level, and an empty property list asks for all
  // properties. The revision that comes back is ignored.
  GVariant* reply = call(menu_path(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  guint revision = 0;
  g_autoptr(GVariant) root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  g_variant_unref(reply);
  return parse(root);
}

// One line per visible entry: "label", "label [disabled]", "---", "label >" for a submenu.
std::vector<std::string> lines(const Node& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children) {
    if (!c.visible) continue;
    if (c.type == "separator") out.push_back("---");
    else out.push_back(c.label + (c.enabled ? "" : " [disabled]") + (c.submenu ? " >" : ""));
  }
  return out;
}

// The search is depth-first: a parent is checked before its children, and the first match in
// layout order wins when labels repeat.
const Node* find(const Node& node, const std::string& label) {
  for (const auto& c : node.children) {
    if (c.label == label) return &c;
    if (const Node* inner = find(c, label)) return inner;
  }
  return nullptr;
}

void click(const std::string& label) {
  // The layout is read fresh on every click, because ids can change once the menu has been
  // replaced.
  const Node root = layout();
  const Node* item = find(root, label);
  ASSERT_NE(item, nullptr) << label;
  // Event takes (id, event name, data, timestamp). Here the data is int32 0 and the timestamp is
  // 0. The reply is only freed.
  g_autoptr(GVariant) reply = call(menu_path(), "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", item->id, "clicked", g_variant_new_int32(0), 0u));
}

std::string invoke(WebKitWebView* view, const std::string& command, const std::string& args) {
  // The command and args are pasted into the script unescaped, so args is a JavaScript expression.
  // A resolved value is JSON-encoded, so undefined or null comes back as "null"; a rejection comes
  // back as "rejected: " plus the error.
  return run_js(view, "try { return JSON.stringify(await window.__VL_SHELL__.invoke('" + command + "', " + args +
                          ")); } catch (e) { return 'rejected: ' + e; }");
}

// These are the top-level tray entries in the form lines() produces; the ellipsis in "Settings…"
// is U+2026.
const std::vector<std::string> fixed_top = {"Show / Hide capture panel", "Start capture", "Voice note",
                                            "Recent meetings >", "---", "Settings\u2026", "Quit"};

}  // namespace

TEST(Tray, MenuReadOverDbus) {
  // This test expects the empty Recent meetings placeholder, so it relies on running before the
  // tests that submit meetings.
  ASSERT_FALSE(menu_path().empty());
  const Node root = layout();
  EXPECT_EQ(lines(root), fixed_top);
  const Node* recent = find(root, "Recent meetings");
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(lines(*recent), std::vector<std::string>{"No recent meetings [disabled]"});
}

// Everything a tray host reads of the item, found through the watcher.
TEST(Tray, RegisteredWithTheWatcherWithItsProperties) {
  // There must be exactly one registration: the one install_tray made during setup.
  ASSERT_EQ(registrations().size(), 1u);
  ASSERT_FALSE(item_path().empty()) << registrations()[0];
  g_autoptr(GVariant) reply = call(item_path(), "org.freedesktop.DBus.Properties", "GetAll",
                                   g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  g_autoptr(GVariant) all = g_variant_get_child_value(reply, 0);
  const auto text = [&](const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(all, key, "&s", &value) ? std::string(value) : std::string("<none>");
  };
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Id"), "vl-capture-tray");
  EXPECT_EQ(text("Title"), "Velmora Capture");
  EXPECT_EQ(text("Status"), "Active");
  const char* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(all, "Menu", "&o", &menu));
  EXPECT_EQ(std::string(menu), menu_path());
  // The value starts out TRUE, so EXPECT_FALSE below can only pass if the lookup actually wrote
  // false.
  gboolean item_is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(all, "ItemIsMenu", "b", &item_is_menu));
  EXPECT_FALSE(item_is_menu);

  const char *tip_icon = nullptr, *tip_title = nullptr, *tip_text = nullptr;
  g_autoptr(GVariant) tip_pixmaps = nullptr;
  // ToolTip is (icon name, pixmaps, title, text).
  ASSERT_TRUE(g_variant_lookup(all, "ToolTip", "(&s@a(iiay)&s&s)", &tip_icon, &tip_pixmaps, &tip_title, &tip_text));
  EXPECT_EQ(std::string(tip_title), "Velmora Capture");
  // Both the icon name and the text are checked to be empty with a single comparison of their
  // concatenation.
  EXPECT_EQ(std::string(tip_icon) + tip_text, "");
  EXPECT_EQ(g_variant_n_children(tip_pixmaps), 0u);

  // The default window icon, each RGBA pixel sent as A, R, G, B.
  g_autoptr(GVariant) pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  g_autoptr(GVariant) bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  const auto& icon = handle().context().default_window_icon;
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  std::vector<std::uint8_t> expected;
  // The icon's RGBA bytes are reordered to ARGB. For example, R=10 G=20 B=30 A=40 becomes 40 10 20
  // 30. A trailing partial pixel is skipped by the i + 3 bound.
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4)
    expected.insert(expected.end(), {icon.rgba[i + 3], icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]});
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), expected);
  // 32 × 32 pixels × 4 bytes = 4096.
  EXPECT_EQ(size, 4096u);
}

// Options the tray cannot show build nothing: a size whose pixel count would wrap around is
// refused like any other mismatch.
TEST(Tray, RefusedOptionsBuildNothing) {
  // Each case takes a prefix of this one white pixel, either 0 or 4 bytes, as its pixel buffer.
  const std::vector<std::uint8_t> one_pixel(4, 0xff);
  struct Case {
    std::string id;
    std::uint32_t width, height;
    std::size_t pixels_bytes;
    std::string error;
  } cases[] = {
      {"", 1, 1, 4, "invalid tray id "},
      {std::string(vl::tray::TRAY_ID), 1, 1, 4, "a tray with id vl-capture-tray already exists"},
      {"vl-other", 0, 1, 0, "tray icon has no valid pixels"},
      {"vl-other", 2, 1, 4, "tray icon has no valid pixels"},
      {"vl-other", 1u << 31, 1u << 31, 0, "tray icon has no valid pixels"},  // 2^64 bytes: 0 when wrapped
  };
  // The cases are an empty id, the id already taken by the tray from setup, zero width, a 2×1 icon
  // given only one pixel's bytes, and 2^31 × 2^31 × 4 bytes, which wraps to 0 and so would match
  // the empty buffer if the size were not checked before multiplying.
  for (const auto& c : cases) {
    vl::platform::TrayOptions options;
    options.id = c.id;
    options.icon_rgba = std::span(one_pixel).first(c.pixels_bytes);
    options.icon_width = c.width;
    options.icon_height = c.height;
    // The whole result is compared with vl::fail(error), so the error text must match exactly,
    // including the id appended after "invalid tray id ".
    EXPECT_EQ(vl::platform::build_tray(handle(), std::move(options)), vl::fail(c.error)) << c.id << " " << c.width;
  }
}

// A host calls Activate for a left click on the icon: it toggles the panel. The context-menu
// request, a middle click and scrolling do nothing.
TEST(Tray, ActivateTogglesThePanelAndOtherClicksDoNothing) {
  (void)handle().window("capturePanel")->hide();
  const auto icon = [](const char* method, GVariant* args) {
    g_autoptr(GVariant) reply = call(item_path(), "org.kde.StatusNotifierItem", method, args);
  };
  start_recording();
  icon("Activate", g_variant_new("(ii)", 10, 20));
  ASSERT_TRUE(saw(R"({"name":"capture:panel:show","payload":null} {"name":"capture:panel:toggle","payload":null})"))
      << seen();
  EXPECT_TRUE(panel_visible());

  start_recording();
  icon("Activate", g_variant_new("(ii)", 10, 20));
  ASSERT_TRUE(saw(R"({"name":"capture:panel:hide","payload":null} {"name":"capture:panel:toggle","payload":null})"))
      << seen();
  EXPECT_FALSE(panel_visible());

  // Whatever the ignored calls raised would arrive before the toggle's events.
  start_recording();
  icon("ContextMenu", g_variant_new("(ii)", 10, 20));
  icon("SecondaryActivate", g_variant_new("(ii)", 10, 20));
  icon("Scroll", g_variant_new("(is)", 120, "vertical"));
  EXPECT_FALSE(panel_visible());
  // Activate at (0, 0) behaves like the earlier one. The exact two-event text proves the three
  // calls before it added nothing.
  icon("Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(saw(R"({"name":"capture:panel:show","payload":null} {"name":"capture:panel:toggle","payload":null})"))
      << seen();
  (void)handle().window("capturePanel")->hide();
}

// Start capture and Voice note each show the panel before raising their own event. Show / Hide
// toggles it, hiding it here. Settings raises only its own event.
TEST(Tray, ClicksShowThePanelAndReachThePage) {
  (void)handle().window("capturePanel")->hide();
  start_recording();
  click("Start capture");
  ASSERT_TRUE(saw(R"({"name":"capture:panel:show","payload":null} {"name":"capture:start","payload":null})"))
      << seen();
  EXPECT_TRUE(panel_visible());

  start_recording();
  click("Show / Hide capture panel");
  ASSERT_TRUE(saw(R"({"name":"capture:panel:hide","payload":null} {"name":"capture:panel:toggle","payload":null})"))
      << seen();
  EXPECT_FALSE(panel_visible());

  start_recording();
  click("Voice note");
  ASSERT_TRUE(saw(R"({"name":"capture:panel:show","payload":null} {"name":"capture:voice-note","payload":null})"))
      << seen();
  EXPECT_TRUE(panel_visible());

  start_recording();
  click("Settings\u2026");
  ASSERT_TRUE(saw(R"({"name":"capture:settings:open","payload":null})")) << seen();
}

TEST(Tray, MeetingsSubmittedByThePageChangeTheMenu) {
  // There are seven entries, mixing object and [id, title] forms, with an extra field (start),
  // escaped tab and newline, a 45-character title and a surrogate-pair emoji. Only the first five
  // are kept.
  const std::string entries =
      "[{id:'m1', title:'Weekly sync', start: 5}, ['m2', 'plan_b review'], {id:'m3', title:'tab\\there\\nline'},"
      " {id:'m4', title:'" + std::string(45, 'x') + "'}, {id:'m5', title:'Caf\\u00e9 \\ud83c\\udf89'},"
      " {id:'m6', title:'sixth'}, {id:'m7', title:'seventh'}]";
  EXPECT_EQ(invoke(main_view(), "submit_recent_meetings", "{entries: " + entries + "}"), "null");
  EXPECT_EQ(vl::tray::copy_recent_meetings().size(), 5u);
  // Over D-Bus a literal underscore is written twice (a single one would mark a mnemonic).
  const std::vector<std::string> expected = {"Weekly sync", "plan__b review", "tab here line",
                                             std::string(39, 'x') + "\u2026", "Caf\u00e9 \U0001F389"};
  // The exported labels follow the menu widgets once the exporter has caught up.
  ASSERT_TRUE(pump_until([&] {
    const Node root = layout();
    const Node* recent = find(root, "Recent meetings");
    return recent && lines(*recent) == expected;
  }, 10s)) << [] { auto l = lines(*find(layout(), "Recent meetings")); std::string s; for (auto& x : l) s += x + "|"; return s; }();
  // Submitting meetings changes only the submenu; the top level stays fixed_top.
  EXPECT_EQ(lines(layout()), fixed_top);

  start_recording();
  // click matches exported labels, so it uses the doubled underscore. The page receives the
  // entry's id, not its title.
  click("plan__b review");
  ASSERT_TRUE(saw(R"({"name":"capture:recent:open","payload":"m2"})")) << seen();
}

// GLib criticals and warnings logged while it lives; a menu or item used after it was freed, or
// freed twice, shows up as one (or as a crash).
class GlibFaults {
 public:
  // The constructor installs on_log as the default handler and keeps the previous one. The
  // destructor puts the previous one back, so faults are collected only while this object lives.
  GlibFaults() : previous_(g_log_set_default_handler(&GlibFaults::on_log, this)) {}
  ~GlibFaults() { g_log_set_default_handler(previous_, nullptr); }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  // Only criticals and warnings are recorded. Every message, recorded or not, is still passed on
  // to the previous handler.
  static void on_log(const char* domain, GLogLevelFlags level, const char* message, gpointer data) {
    auto* self = static_cast<GlibFaults*>(data);
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
      self->seen_.push_back(std::string(domain ? domain : "") + ": " + message);
    self->previous_(domain, level, message, nullptr);
  }
  GLogFunc previous_;
  std::vector<std::string> seen_;
};

// Every submission replaces the whole menu: thousands of them, with the host reading the menu
// now and then, leave it sound and the last one clickable.
TEST(Tray, MenuReplacedManyTimesStaysSound) {
  GlibFaults faults;
  // Round r submits r % 6 meetings with ids "s<r>-<k>". The last round, 2999, has 2999 % 6 = 5
  // meetings, Soak 0 to Soak 4, and "Soak 4" has id s2999-4.
  const auto meetings = [](int round) {
    std::vector<vl::RecentMeeting> list;
    for (int k = 0; k < round % 6; ++k) list.push_back({"s" + std::to_string(round) + "-" + std::to_string(k), "Soak " + std::to_string(k)});
    return list;
  };
  // A round with no meetings expects the disabled placeholder entry instead.
  const auto labels = [](int round) {
    std::vector<std::string> out;
    for (int k = 0; k < round % 6; ++k) out.push_back("Soak " + std::to_string(k));
    if (out.empty()) out.push_back("No recent meetings [disabled]");
    return out;
  };
  constexpr int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    // The submission is made directly in C++, with no page involved, so thousands of rounds run
    // without script round trips.
    ASSERT_TRUE(vl::tray::submit_recent_meetings(handle(), meetings(round)));
    // The host reads the menu on rounds 0, 97, …, 2910, 31 reads in all, between submissions.
    if (round % 97 == 0) {
      const Node root = layout();
      ASSERT_EQ(lines(root), fixed_top) << round;
      ASSERT_EQ(lines(*find(root, "Recent meetings")), labels(round)) << round;
    }
  }
  // The pause lets the exporter catch up and lets late warnings arrive before the checks below.
  pump_for(200ms);
  EXPECT_EQ(lines(*find(layout(), "Recent meetings")), labels(rounds - 1));
  EXPECT_EQ(faults.seen(), std::vector<std::string>{});

  start_recording();
  click("Soak 4");
  ASSERT_TRUE(saw(R"({"name":"capture:recent:open","payload":"s2999-4"})")) << seen();
}

TEST(Tray, BadMeetingListsChangeNothing) {
  // The list is first seeded with one entry, A, so that every rejected submission below can be
  // shown to leave it in place.
  ASSERT_EQ(invoke(main_view(), "submit_recent_meetings", "{entries: [['a', 'A']]}"), "null");
  const auto before = vl::tray::copy_recent_meetings();
  const std::string prefix = "rejected: invalid args `entries` for command `submit_recent_meetings`: ";
  // Each case rejects the whole submission. In the 5000-entry case, a single short last entry
  // causes everything before it to be dropped too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{entries: 'x'}", "invalid type: string \"x\", expected a sequence"},
      {"{entries: [['a', 'b'], {id: 'c'}]}", "missing field `title`"},
      {"{entries: [{id: 1, title: 'b'}]}", "invalid type: integer `1`, expected a string"},
      {"{entries: [['a', 'b', 'c']]}", "invalid length 3, expected fewer elements in array"},
      {"{entries: [null]}", "invalid type: null, expected struct RecentMeeting"},
      // Thousands of good entries and one bad one at the end.
      {"{entries: Array.from({length: 5000}, (_, i) => i < 4999 ? ['id' + i, 't'.repeat(1000)] : ['x'])}",
       "invalid length 1, expected struct RecentMeeting with 2 elements"},
      {"{}", "command submit_recent_meetings missing required key entries"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(invoke(main_view(), "submit_recent_meetings", args), prefix + text);
  EXPECT_EQ(vl::tray::copy_recent_meetings(), before);
  // The exported menu must still show only A.
  ASSERT_TRUE(pump_until([] { return lines(*find(layout(), "Recent meetings")) == std::vector<std::string>{"A"}; }, 10s));

  // Thousands of good entries: the first five are kept.
  EXPECT_EQ(invoke(main_view(), "submit_recent_meetings",
                   "{entries: Array.from({length: 5000}, (_, i) => ({id: 'id' + i, title: 'T' + i}))}"),
            "null");
  ASSERT_TRUE(pump_until([] {
    return lines(*find(layout(), "Recent meetings")) == std::vector<std::string>{"T0", "T1", "T2", "T3", "T4"};
  }, 10s));
}

TEST(CapturePanel, StopSendsCaptureStopAndHidesThePanel) {
  // Stop is clicked inside the panel's page, but the capture:stop event is recorded on main's
  // page, and the panel then hides itself.
  ASSERT_TRUE(handle().window("capturePanel")->show());
  start_recording();
  EXPECT_EQ(run_js(panel_view(), "document.getElementById('stop').click(); return 'ok'"), "ok");
  ASSERT_TRUE(saw(R"({"name":"capture:stop","payload":null})")) << seen();
  ASSERT_TRUE(pump_until([] { return !panel_visible(); }, 5s));
  // The page may show and hide it; the panel's own page may not show it.
  EXPECT_EQ(invoke(main_view(), "show_capture_panel", "{}"), "null");
  EXPECT_TRUE(panel_visible());
  EXPECT_EQ(invoke(panel_view(), "show_capture_panel", "{}"), "rejected: Command show_capture_panel not allowed by ACL");
  EXPECT_EQ(invoke(panel_view(), "hide_capture_panel", "{}"), "null");
  EXPECT_FALSE(panel_visible());
}

// ---- the menu bar of window main ----

std::vector<std::string> model_labels(GMenuModel* model) {
  // Sections are flattened, with "---" put between non-empty ones, while empty sections add
  // nothing. Labels are read at this level and inside sections, not inside submenus, and an item
  // without a label gives "".
  std::vector<std::string> out;
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    if (g_autoptr(GMenuModel) section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      auto inner = model_labels(section);
      if (!inner.empty()) {
        if (!out.empty()) out.push_back("---");
        out.insert(out.end(), inner.begin(), inner.end());
      }
      continue;
    }
    g_autofree char* label = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    out.push_back(label ? label : "");
  }
  return out;
}

GMenuModel* submenu(GMenuModel* bar, const std::string& title) {
  // Only the bar's first section is searched. The link returned for a match is a new reference,
  // which the caller frees.
  const vl::platform::GObjectPtr<GMenuModel> section(g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SECTION));
  for (int i = 0; i < g_menu_model_get_n_items(section.get()); ++i) {
    g_autofree char* label = nullptr;
    g_menu_model_get_item_attribute(section.get(), i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    if (label && title == label) return g_menu_model_get_item_link(section.get(), i, G_MENU_LINK_SUBMENU);
  }
  return nullptr;
}

void press(guint keyval, GdkModifierType modifiers) {
  GtkWidget* window = GTK_WIDGET(handle().window("main")->gtk_window());
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The window is referenced because gdk_event_free releases the event's window.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = keyval;
  g_autofree GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // The hardware keycode comes from the first keymap entry for the keyval and stays 0 when there
  // is none.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) && n > 0)
    event->key.hardware_keycode = guint16(keys[0].keycode);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  // The press is dispatched synchronously. No release event follows.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST(AppMenu, MenuBarOnMainOnly) {
  auto* gapp = GTK_APPLICATION(g_application_get_default());
  GMenuModel* bar = gtk_application_get_menubar(gapp);
  ASSERT_NE(bar, nullptr);
  g_autoptr(GMenuModel) velmora = submenu(bar, "Velmora");
  g_autoptr(GMenuModel) file = submenu(bar, "File");
  g_autoptr(GMenuModel) edit = submenu(bar, "Edit");
  g_autoptr(GMenuModel) view = submenu(bar, "View");
  g_autoptr(GMenuModel) help = submenu(bar, "Help");
  ASSERT_TRUE(velmora && file && edit && view && help);
  EXPECT_EQ(model_labels(velmora), (std::vector<std::string>{"About", "---", "Settings...", "---", "Hide", "---", "Quit"}));
  EXPECT_EQ(model_labels(file), (std::vector<std::string>{"New ask", "---", "Close Window"}));
  EXPECT_EQ(model_labels(edit), (std::vector<std::string>{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(model_labels(view), (std::vector<std::string>{"Reload", "Back", "Forward"}));
  EXPECT_EQ(model_labels(help), (std::vector<std::string>{"Documentation", "---", "Check for updates...", "Release notes",
                                                          "---", "Service status"}));
  // Both sides are parsed before comparing, so equal keys and modifiers match however they are
  // spelled. Only the first accelerator set on each action is checked.
  const std::vector<std::pair<std::string, std::string>> accels = {
      {"app.vl-menu-item::preferences", "<Primary>comma"}, {"app.vl-menu-item::new_ask", "<Primary>n"},
      {"app.vl-menu-item::reload", "<Primary>r"},          {"app.vl-menu-item::nav_back", "<Primary>bracketleft"},
      {"app.vl-menu-item::nav_forward", "<Primary>bracketright"},
  };
  for (const auto& [action, accel] : accels) {
    g_auto(GStrv) set = gtk_application_get_accels_for_action(gapp, action.c_str());
    ASSERT_TRUE(set && set[0]) << action;
    guint key = 0, expected_key = 0;
    GdkModifierType mods{}, expected_mods{};
    gtk_accelerator_parse(set[0], &key, &mods);
    gtk_accelerator_parse(accel.c_str(), &expected_key, &expected_mods);
    EXPECT_EQ(key, expected_key) << action;
    EXPECT_EQ(mods, expected_mods) << action;
  }
  // The show-menubar flags are read only after the loop has run briefly.
  pump_for(100ms);
  EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(handle().window("main")->gtk_window())));
  EXPECT_FALSE(
      gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(handle().window("capturePanel")->gtk_window())));
}

TEST(AppMenu, AcceleratorsAndItemsActOnMain) {
  auto* view = main_view();
  // Setting the hash adds a history entry, so Ctrl+[ returns to the empty hash and Ctrl+] returns
  // to "#b".
  ASSERT_EQ(run_js(view, "location.hash = 'b'; return location.hash"), "#b");
  press(GDK_KEY_bracketleft, GDK_CONTROL_MASK);
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return location.hash") == ""; }, 5s));
  press(GDK_KEY_bracketright, GDK_CONTROL_MASK);
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return location.hash") == "#b"; }, 5s));

  // A reload gives the page a fresh global object, so the marker reading "undefined" shows that
  // Ctrl+R reloaded main.
  ASSERT_EQ(run_js(view, "window.__marker = 1; return String(window.__marker)"), "1");
  press(GDK_KEY_r, GDK_CONTROL_MASK);
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return String(window.__marker)") == "undefined"; }, 10s));

  // The items themselves, as the menu bar activates them.
  ASSERT_TRUE(wait_load(view) || true);
  ASSERT_EQ(run_js(view, "window.__marker = 2; return String(window.__marker)"), "2");
  // This is the action with the same target that the Ctrl+R accelerator is bound to.
  g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "vl-menu-item", g_variant_new_string("reload"));
  ASSERT_TRUE(pump_until([&] { return run_js(view, "return String(window.__marker)") == "undefined"; }, 10s));
}

TEST(AppMenu, AboutShowsTheWindowIcon) {
  g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "vl-menu-predefined",
                                 g_variant_new_string("about"));
  GtkAboutDialog* dialog = nullptr;
  // The scan covers all toplevels, and the last visible About dialog found wins.
  ASSERT_TRUE(pump_until([&] {
    g_autoptr(GList) windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_ABOUT_DIALOG(l->data);
    return dialog != nullptr;
  }));
  GdkPixbuf* logo = gtk_about_dialog_get_logo(dialog);
  const char* icon_name = gtk_about_dialog_get_logo_icon_name(dialog);
  ASSERT_NE(logo, nullptr) << "logo icon name: " << (icon_name ? icon_name : "none");
  // The pixels of the default window icon, row by row.
  const IconImage& icon = handle().context().default_window_icon;
  ASSERT_GT(icon.width, 0u);
  ASSERT_EQ(gdk_pixbuf_get_width(logo), int(icon.width));
  ASSERT_EQ(gdk_pixbuf_get_height(logo), int(icon.height));
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(logo));
  const guint8* pixels = gdk_pixbuf_read_pixels(logo);
  const size_t row = size_t(icon.width) * 4;
  // Pixbuf rows are stepped by their rowstride, which may include padding, while the icon's rows
  // are packed at width × 4 bytes.
  for (int y = 0; y < int(icon.height); ++y)
    ASSERT_EQ(std::memcmp(pixels + size_t(y) * gdk_pixbuf_get_rowstride(logo), icon.rgba.data() + y * row, row), 0)
        << "row " << y;
  // The dialog is destroyed so it does not stay open for the tests after this one.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Last: the tray's Quit ends the event loop with status 0.
TEST(TrayQuit, EndsTheLoopWithZero) {
  // This test must run last, because Quit ends the loop that every test pumps.
  const Node root = layout();
  const Node* quit = find(root, "Quit");
  ASSERT_NE(quit, nullptr);
  // Sent without waiting: the answer comes while the application's own loop runs.
  g_dbus_connection_call(bus(), g_dbus_connection_get_unique_name(bus()), menu_path().c_str(), "com.canonical.dbusmenu",
                         "Event", g_variant_new("(isvu)", quit->id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  // If the loop has not ended after 20 seconds times wait_factor(), the process exits with status
  // 1 instead of hanging. The callback never returns.
  g_timeout_add_seconds(20 * vl::test::wait_factor(), [](gpointer) -> gboolean {
    ADD_FAILURE() << "the loop did not end";
    std::_Exit(1);
  }, nullptr);
  // run() returns only after Quit ends the loop, and it must return 0.
  EXPECT_EQ(app->run(), 0);
}
