#include "updater/restart_notice.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <memory>

#include "lib/log_targets.hpp"
#include "platform/main_thread.hpp"
#include "platform/updater/updater.hpp"

namespace vl::updater {

RestartNotice restart_notice(std::string_view version, bool required) {
  if (required)
    return {"Velmora update",
            fmt::format("Velmora {} is required to keep working with the service. The app will restart now.", version),
            "Restart", std::nullopt};
  return {"Velmora update", fmt::format("Velmora {} is installed. Restart to start using it.", version), "Restart now",
          "Later"};
}

GtkWidget* show_restart_notice(const RestartNotice& notice, std::function<void(bool confirmed)> on_answer) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             notice.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  if (notice.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), notice.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), notice.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  using Answer = std::function<void(bool)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto& answer = *static_cast<Answer*>(data);
        const bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (answer) std::exchange(answer, nullptr)(confirmed);
      }),
      new Answer(std::move(on_answer)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
  return dialog;
}

void handle_restart_answer(bool required, bool confirmed) {
  if (!confirmed && !required) return;
  if (auto restarted = platform::updater::restart_application(); !restarted)
    log::error(log::target::updater, "{}", restarted.error());
}

void announce_restart_required(const EmitFn& emit, const std::string& version, bool required) {
  emit("updater:restart_required", {{"required", required}, {"version", version}});
  platform::main_thread::post([notice = restart_notice(version, required), required] {
    show_restart_notice(notice, [required](bool confirmed) { handle_restart_answer(required, confirmed); });
  });
}

}  // namespace vl::updater
