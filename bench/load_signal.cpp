// Preloaded (LD_PRELOAD) into the WebKit programs of the benchmarks: the client, the reference and
// the WebKit peers. Every load a web view is asked for, and every load it finished, appends
//   "<CLOCK_MONOTONIC seconds> start <address>\n"   or   "<seconds> finished <address>\n"
// to the file named by VL_BENCH_SIGNAL. It wraps webkit_web_view_load_uri, through which these
// programs start their page loads.
//
// The start-up figure itself comes from the pages: their load listener reports
// performance.timeOrigin + performance.now(). The client's own offline page is compiled in and
// posts nowhere, so with VL_BENCH_PAGE_SIGNAL=1 this library gives every web view the same
// listener as a user script in a world of its own, whose value it appends as
//   "<seconds> page <milliseconds since the epoch> <address>\n"
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* signal_path = nullptr;
bool page_signal = false;

constexpr const char* signal_world = "vl-bench-signal";
constexpr const char* signal_script =
    "addEventListener('load', function () {"
    "  window.webkit.messageHandlers.vlBenchPage.postMessage(performance.timeOrigin + performance.now());"
    "});";

// Read once, and kept from the programs' child processes (web, network, sandbox helpers), which
// would otherwise load this library and what it links.
__attribute__((constructor)) void take_environment() {
  if (const char* path = getenv("VL_BENCH_SIGNAL")) signal_path = strdup(path);
  page_signal = getenv("VL_BENCH_PAGE_SIGNAL") != nullptr;
  unsetenv("VL_BENCH_SIGNAL");
  unsetenv("VL_BENCH_PAGE_SIGNAL");
  unsetenv("LD_PRELOAD");
}

void stamp(const char* what, const char* uri) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!signal_path) return;
  int fd = open(signal_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  dprintf(fd, "%lld.%09ld %s %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec, what, uri ? uri : "");
  close(fd);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) stamp("finished", webkit_web_view_get_uri(view));
}

void on_page_signal(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char text[512];
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  std::snprintf(text, sizeof text, "%.3f %s", jsc_value_to_double(value), uri ? uri : "");
  stamp("page", text);
}

void add_page_signal(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, "vlBenchPage", signal_world))
    return;
  g_signal_connect_object(manager, "script-message-received::vlBenchPage", G_CALLBACK(on_page_signal), view,
                          GConnectFlags(0));
  WebKitUserScript* script =
      webkit_user_script_new_for_world(signal_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, signal_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  if (!g_object_get_data(G_OBJECT(view), "vl-bench-signal")) {
    g_object_set_data(G_OBJECT(view), "vl-bench-signal", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    if (page_signal) add_page_signal(view);
  }
  stamp("start", uri);
  real(view, uri);
}
