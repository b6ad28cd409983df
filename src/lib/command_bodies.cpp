// The program's command bodies: one line per command. A body not wired here is answered with
// "command {} is not available in this build".
#include "lib/commands.hpp"
#include "shell/native/autostart.hpp"
#include "shell/native/consent.hpp"
#include "shell/native/keyring_calls.hpp"
#include "shell/native/notify.hpp"
#include "shell/native/offline_keys.hpp"
#include "shell/native/random_source.hpp"
#include "shell/signin/listener_slot.hpp"
#include "shell/signin/signin_wait.hpp"
#include "shell/bridge/info.hpp"
#include "shell/window/main_window.hpp"
#include "updater/install_command.hpp"
#include "tray/capture_panel.hpp"
#include "tray/tray.hpp"

namespace vl {

namespace {

using platform::AppHandle;

// show_capture_panel: show the panel, then keep it on top; the first failure is the answer.
// No panel window is no failure.
Status show_capture_panel(const AppHandle& app) {
  // With no window labelled "capturePanel", both panel commands answer success without doing
  // anything.
  auto panel = app.window("capturePanel");
  if (!panel) return {};
  // If showing fails, the panel is not set on top, and the failure of the show is the answer.
  if (auto shown = panel->show(); !shown) return shown;
  return panel->set_always_on_top(true);
}

// hide_capture_panel: hide the panel when it exists.
Status hide_capture_panel(const AppHandle& app) {
  auto panel = app.window("capturePanel");
  if (!panel) return {};
  return panel->hide();
}

// Fills each CommandBodies slot with this program's native code; a slot left empty here would
// answer the "not available" text.
CommandBodies program_bodies() {
  namespace native = shell::native;
  namespace signin = shell::signin;
  CommandBodies b;
  // Converts the native info record into the ordered JSON answer, with members in
  // bridge_info_json's order.
  b.bridge_info = [](const AppHandle& app) { return bridge_info_json(shell::bridge::bridge_info(app)); };
  b.notify_user = [](const AppHandle& app, const std::string& title, const std::string& body,
                     CommandBodies::Done done) { native::notify_user(app, title, body, std::move(done)); };
  b.autostart_get = native::autostart_get;
  b.autostart_set = native::autostart_set;
  b.offline_key_get = [](std::string id) {
    // The lambda captures the profile id by value, so the function handed to with_keyring holds
    // its own copy. The store, the system random source and that id go to offline_key_get.
    return native::with_keyring<std::string>(
        [id](native::EntryStore& store) { return native::offline_key_get(store, native::system_random(), id); });
  };
  b.offline_key_destroy = [](std::string id) {
    return native::with_keyring<void>(
        [id](native::EntryStore& store) { return native::offline_key_destroy(store, id); });
  };
  // destroy_all takes no profile id, so the native function is passed to with_keyring directly.
  b.offline_key_destroy_all = [] { return native::with_keyring<void>(native::offline_key_destroy_all); };
  b.show_capture_panel = show_capture_panel;
  b.hide_capture_panel = hide_capture_panel;
  b.issue_consent_token = native::issue_consent_token;
  b.start_system_capture = [](const std::string& token) { return native::start_system_capture(token); };
  b.desktop_signin_listen = signin::desktop_signin_listen;
  b.desktop_signin_cancel = signin::desktop_signin_cancel;
  b.desktop_signin_wait = signin::desktop_signin_wait_reply;
  b.retry_connect = shell::window::retry_connect;
  // The handle arrives by value and is moved into the updater's task.
  b.install_pending_update = [](AppHandle app) { return updater::install_pending_update(std::move(app)); };
  b.capture_panel_stop = tray::capture_panel_stop;
  b.submit_recent_meetings = tray::submit_recent_meetings;
  return b;
}

}  // namespace

const CommandBodies& command_bodies() {
  // A function-local static is initialised once, on first use, under the language's thread-safe
  // initialisation. Every later call returns the same bodies.
  static const CommandBodies bodies = program_bodies();
  return bodies;
}

bool dispatch_command(const platform::AppHandle& app, platform::CommandCall& call) {
  return dispatch_command(command_bodies(), app, call);
}

}  // namespace vl
