/*
 * Shows the user a restart notice. announce_restart_required first emits the page event, then
 * posts a task to the main thread that shows the dialog and passes its answer to
 * handle_restart_answer.
 */
#include "updater/restart_notice.hpp"

#include <fmt/format.h>

#include "lib/log_targets.hpp"
#include "platform/dialogs.hpp"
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

void handle_restart_answer(bool required, bool confirmed) {
  // Only an optional update dismissed with "Later" returns early. A required update restarts even
  // when the answer is not a confirmation.
  if (!confirmed && !required) return;
  if (auto restarted = platform::updater::restart_application(); !restarted)
    log::error(log::target::updater, "{}", restarted.error());
}

void announce_restart_required(const EmitFn& emit, const std::string& version, bool required) {
  emit("updater:restart_required", {{"required", required}, {"version", version}});
  // The notice is built here on the calling thread and captured by value, so the posted task keeps
  // no reference to version.
  platform::main_thread::post([notice = restart_notice(version, required), required] {
    platform::show_message_dialog(notice, [required](bool confirmed) { handle_restart_answer(required, confirmed); });
  });
}

}  // namespace vl::updater
