// Preloaded into the client and into the reference alike (LD_PRELOAD), so that both report the
// same events the same way: every load a web view is asked for, and every load it finished,
// appends
//   "<CLOCK_MONOTONIC seconds> start <address>\n"   or   "<seconds> finished <address>\n"
// to the file named by VL_BENCH_SIGNAL. It wraps webkit_web_view_load_uri, through which both
// programs start every page load.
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

// Read once, and kept from the programs' child processes (web, network, sandbox helpers), which
// would otherwise load this library and what it links.
__attribute__((constructor)) void take_environment() {
  if (const char* path = getenv("VL_BENCH_SIGNAL")) signal_path = strdup(path);
  unsetenv("VL_BENCH_SIGNAL");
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

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  if (!g_object_get_data(G_OBJECT(view), "vl-bench-signal")) {
    g_object_set_data(G_OBJECT(view), "vl-bench-signal", GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  stamp("start", uri);
  real(view, uri);
}
