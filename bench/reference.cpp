// The benchmarks' reference: nothing but a GTK 3 window of window main's size with one web view.
//   velmora-bench-reference URL
// Prints "load-finished" when the web view's load of URL finishes. The page may post script
// messages to the handler "bench" with a reply: each is answered with the same object
// ({"echo": message}) as directly as WebKit allows, the baseline of the command round trip.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
