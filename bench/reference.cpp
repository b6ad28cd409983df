// The benchmarks' reference: nothing but a GTK 3 window of window main's size with one web view.
//   velmora-bench-reference [--relay] URL
// Prints "load-finished" when the web view's load of URL finishes. The page may post script
// messages to the handler "bench" with a reply: each is answered with the same object
// ({"echo": message}) as directly as WebKit allows, the baseline of the command round trip.
// With --relay the handler lives in an isolated script world instead, reached from the page
// through window.__BENCH_RELAY__.invoke() and a relay of window events, the shape of the
// client's command channel without any of its work: it shows what that shape itself costs. A
// "__bench_direct" event (detail: a count) makes the isolated world call the handler itself that
// many times in a row and answer the mean time per call in a "__bench_direct_done" event.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::puts("load-finished");
    std::fflush(stdout);
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  g_autoptr(JSCValue) answer = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(answer, "echo", message);
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

// Page world: invoke() sends a numbered request event and resolves on the matching reply event.
constexpr const char* relay_entry = R"JS((() => {
  const pending = new Map();
  let next = 0;
  window.addEventListener('__bench_reply', (e) => {
    const p = pending.get(e.detail);
    if (p) { pending.delete(e.detail); p(); }
  });
  window.__BENCH_RELAY__ = { invoke: (command) => new Promise((resolve) => {
    const id = ++next;
    pending.set(id, resolve);
    window.dispatchEvent(new CustomEvent('__bench_request', { detail: JSON.stringify({ id, command }) }));
  }) };
})();)JS";

// Isolated world: forwards each request to the handler with the page's address, and the answer back.
constexpr const char* relay_world_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.bench;
  window.addEventListener('__bench_request', (e) => {
    const m = JSON.parse(e.detail);
    handler.postMessage({ request: e.detail, url: location.href }).then(
      () => window.dispatchEvent(new CustomEvent('__bench_reply', { detail: m.id })));
  });
  window.addEventListener('__bench_direct', async (e) => {
    const start = performance.now();
    for (let i = 0; i < e.detail; i++) await handler.postMessage({ request: '{}', url: location.href });
    const mean = (performance.now() - start) / e.detail;
    window.dispatchEvent(new CustomEvent('__bench_direct_done', { detail: String(mean) }));
  });
})();)JS";

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
                                   : webkit_user_script_new(source, frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool relay = argc == 3 && std::strcmp(argv[1], "--relay") == 0;
  if (argc != 2 && !relay) {
    std::fprintf(stderr, "usage: %s [--relay] URL\n", argv[0]);
    return 2;
  }
  const char* url = argv[argc - 1];
  const char* world = relay ? "bench-relay" : nullptr;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", world);
  if (relay) {
    add_script(manager, relay_entry, nullptr);
    add_script(manager, relay_world_script, world);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
