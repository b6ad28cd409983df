#pragma once
// The command handler of the application: selects one of the eighteen application commands by
// its exact name, reads its arguments (lib/args.hpp), runs its body and answers the call, now
// on the main thread or later from a task on the async runtime. Calls reach it only after the
// permission authority allowed them. It logs nothing: arguments and answers carry secrets.
#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/recent_meeting.hpp"
#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/result.hpp"

namespace vl {

// The eighteen application commands, in the order of the command table.
inline constexpr std::array<std::string_view, 18> command_names = {
    "bridge_info",          "notify_user",         "retry_connect",        "autostart_get",
    "autostart_set",        "offline_key_get",     "show_capture_panel",   "hide_capture_panel",
    "capture_panel_stop",   "offline_key_destroy", "desktop_signin_wait",  "issue_consent_token",
    "start_system_capture", "desktop_signin_listen", "desktop_signin_cancel", "install_pending_update",
    "submit_recent_meetings", "offline_key_destroy_all",
};

// The bodies that the dispatcher calls, after it has read the arguments. An empty slot is a
// body this build does not have: its command is answered with
// "command {} is not available in this build". The program's bodies are wired, one line
// each, in lib/command_bodies.cpp.
struct CommandBodies {
  using App = platform::AppHandle;
  // Run now, on the main thread.
  std::function<nlohmann::ordered_json(const App&)> bridge_info;  // see bridge_info_json
  std::function<Status(const App&, const std::string& title, const std::string& body)> notify_user;
  std::function<Result<bool>(const App&)> autostart_get;
  std::function<Status(const App&, bool enabled)> autostart_set;
  std::function<Result<std::string>(const std::string& profile_id)> offline_key_get;
  std::function<Status(const std::string& profile_id)> offline_key_destroy;
  std::function<Status()> offline_key_destroy_all;
  std::function<Status(const App&)> show_capture_panel;
  std::function<Status(const App&)> hide_capture_panel;
  std::function<Status(const App&)> capture_panel_stop;
  std::function<void(platform::CommandCall&)> issue_consent_token;  // answers the call itself
  std::function<bool(const std::string& consent_token)> start_system_capture;
  std::function<Result<std::uint16_t>()> desktop_signin_listen;
  std::function<void()> desktop_signin_cancel;
  // Given at most five entries, in the page's order: replaces the recent meetings, then
  // rebuilds the tray menu when there is a tray.
  std::function<Status(const App&, std::vector<RecentMeeting> kept)> submit_recent_meetings;
  // Run as tasks on the async runtime; the dispatcher returns at once.
  std::function<asio::awaitable<bool>(App)> retry_connect;
  std::function<asio::awaitable<Result<nlohmann::ordered_json>>(App, std::string url, std::string state)>
      desktop_signin_wait;  // the SigninOutcome record
  std::function<asio::awaitable<Status>(App)> install_pending_update;
};

// The program's command handler, over the program's bodies.
bool dispatch_command(const platform::AppHandle& app, platform::CommandCall& call);

// The same over given bodies. For the eighteen names it takes the call (moving it out of
// `call`), answers it exactly once and returns true; any other name, compared byte for byte,
// returns false and leaves the call untouched.
bool dispatch_command(const CommandBodies& bodies, const platform::AppHandle& app, platform::CommandCall& call);

// The program's bodies (lib/command_bodies.cpp).
const CommandBodies& command_bodies();

// The failure of a command whose body this build does not have.
std::string unavailable_text(std::string_view command);

// The bridge_info answer: one object, members in this order. Info has the fields bridge_version,
// app_version, platform, capabilities, managed, update_mode (Auto 0, Manual 1, Disabled 2)
// and channel_beta.
template <class Info>
nlohmann::ordered_json bridge_info_json(const Info& info) {
  static constexpr std::string_view modes[] = {"auto", "manual", "disabled"};
  const auto mode = static_cast<unsigned>(info.update_mode);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["bridgeVersion"] = info.bridge_version;
  j["appVersion"] = info.app_version;
  j["platform"] = info.platform;
  j["capabilities"] = nlohmann::ordered_json::array();
  for (const auto& c : info.capabilities) j["capabilities"].push_back(std::string(c));
  j["managed"] = info.managed;
  j["updateMode"] = mode < 3 ? modes[mode] : modes[1];
  j["updateChannel"] = info.channel_beta ? "beta" : "stable";
  return j;
}


}  // namespace vl
