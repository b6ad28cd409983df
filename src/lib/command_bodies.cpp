// The program's command bodies: one line per command. A body not wired here is answered with
// "command {} is not available in this build".
#include "lib/commands.hpp"

namespace vl {

namespace {

using platform::AppHandle;

// show_capture_panel: show the panel, then keep it on top; the first failure is the answer.
// No panel window is no failure.
Status show_capture_panel(const AppHandle& app) {
  auto panel = app.window("capturePanel");
  if (!panel) return {};
  if (auto shown = panel->show(); !shown) return shown;
  return panel->set_always_on_top(true);
}

// hide_capture_panel: hide the panel when it exists.
Status hide_capture_panel(const AppHandle& app) {
  auto panel = app.window("capturePanel");
  if (!panel) return {};
  return panel->hide();
}

CommandBodies program_bodies() {
  CommandBodies b;
  b.show_capture_panel = show_capture_panel;
  b.hide_capture_panel = hide_capture_panel;
  // Not wired yet (their bodies are not in this build):
  // bridge_info, notify_user, retry_connect, autostart_get, autostart_set, offline_key_get,
  // capture_panel_stop, offline_key_destroy, desktop_signin_wait, issue_consent_token,
  // start_system_capture, desktop_signin_listen, desktop_signin_cancel, install_pending_update,
  // submit_recent_meetings, offline_key_destroy_all.
  return b;
}

}  // namespace

const CommandBodies& command_bodies() {
  static const CommandBodies bodies = program_bodies();
  return bodies;
}

bool dispatch_command(const platform::AppHandle& app, platform::CommandCall& call) {
  return dispatch_command(command_bodies(), app, call);
}

}  // namespace vl
