#pragma once
// Message dialogs of the shell: a title, a message, an OK button and an optional cancel button,
// shown without a parent window. Main thread only.
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace vl::platform {

struct MessageDialog {
  std::string title;
  std::string message;
  std::string ok_label;
  std::optional<std::string> cancel_label;  // no cancel button when empty
};

// Shows the dialog and calls on_answer once when it closes, with true when the OK button was
// chosen. Answering destroys the dialog. Returns the dialog's widget (tests drive it).
GtkWidget* show_message_dialog(const MessageDialog& dialog, std::function<void(bool confirmed)> on_answer);

}  // namespace vl::platform
