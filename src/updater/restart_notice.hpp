#pragma once
// Telling the page and the user that an update has been installed: the page event
// "updater:restart_required" and the restart notice dialog.
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/dialogs.hpp"
#include "updater/download_progress.hpp"

namespace vl::updater {

// OK is "Restart" or "Restart now"; cancel is "Later", for an update that is not required. Shown
// with platform::show_message_dialog.
using RestartNotice = platform::MessageDialog;

RestartNotice restart_notice(std::string_view version, bool required);

// The notice's answer: restarts the application when confirmed or when the update is required.
void handle_restart_answer(bool required, bool confirmed);

// Sends "updater:restart_required" {"required", "version"}, then hands the notice to the main
// thread; returns at once.
void announce_restart_required(const EmitFn& emit, const std::string& version, bool required);
void announce_restart_required(const platform::AppHandle& app, const std::string& version, bool required);

}  // namespace vl::updater
