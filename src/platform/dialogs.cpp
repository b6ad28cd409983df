/*
 * Builds a parentless info dialog with OK as its default button and an optional cancel button, and
 * hands its response to the caller's callback.
 */
#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace vl::platform {

GtkWidget* show_message_dialog(const MessageDialog& spec, std::function<void(bool confirmed)> on_answer) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  if (spec.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  using Answer = std::function<void(bool)>;
  // The callback lives in a heap copy owned by the handler, and the destroy notify frees it along
  // with the handler.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto& answer = *static_cast<Answer*>(data);
        // A close from the window manager gives GTK_RESPONSE_DELETE_EVENT and so counts as not
        // confirmed.
        const bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        gtk_widget_destroy(GTK_WIDGET(d));
        // The callback is taken out before it runs, so any later response finds it empty.
        if (answer) std::exchange(answer, nullptr)(confirmed);
      }),
      new Answer(std::move(on_answer)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
  return dialog;
}

}  // namespace vl::platform
