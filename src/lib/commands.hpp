#pragma once
// The command handler of the application: selects an application command by its exact name,
// reads its arguments (lib/args.hpp), runs its body and answers the call, now on the main thread
// or later from a task on the async runtime. Calls reach it only after the permission authority
// allowed them. It logs nothing: arguments and answers carry secrets.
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

// The application commands, one row each: X(name, signature of its body). The name is the
// command's exact name, the CommandBodies field that holds its body and the dispatcher's reader
// of its arguments (lib/commands.cpp); its permissions are "allow-" and "deny-" followed by the
// name with "-" for "_" (lib/authority.cpp). A body that returns an awaitable runs as a task on
// the async runtime and the dispatcher returns at once; the others run now, on the main thread.
// The offline-key bodies are called now, on the main thread, and a task awaits what they return:
// their keyring work is queued in the order of the calls (shell/native/keyring_calls.hpp).
//   bridge_info: see bridge_info_json.
//   notify_user: answers through done, once, on the main thread (at once or later).
//   issue_consent_token: answers the call itself.
//   desktop_signin_wait: answers the SigninOutcome record.
//   submit_recent_meetings: given at most five entries, in the page's order: replaces the recent
//     meetings, then rebuilds the tray menu when there is a tray.
#define VL_APP_COMMANDS(X) \
  X(bridge_info, nlohmann::ordered_json(const App&)) \
  X(notify_user, void(const App&, const std::string& title, const std::string& body, Done done)) \
  X(retry_connect, asio::awaitable<bool>(App)) \
  X(autostart_get, Result<bool>(const App&)) \
  X(autostart_set, Status(const App&, bool enabled)) \
  X(offline_key_get, asio::awaitable<Result<std::string>>(std::string profile_id)) \
  X(show_capture_panel, Status(const App&)) \
  X(hide_capture_panel, Status(const App&)) \
  X(capture_panel_stop, Status(const App&)) \
  X(offline_key_destroy, asio::awaitable<Status>(std::string profile_id)) \
  X(desktop_signin_wait, asio::awaitable<Result<nlohmann::ordered_json>>(App, std::string url, std::string state)) \
  X(issue_consent_token, void(platform::CommandCall&)) \
  X(start_system_capture, bool(const std::string& consent_token)) \
  X(desktop_signin_listen, Result<std::uint16_t>()) \
  X(desktop_signin_cancel, void()) \
  X(install_pending_update, asio::awaitable<Status>(App)) \
  X(submit_recent_meetings, Status(const App&, std::vector<RecentMeeting> kept)) \
  X(offline_key_destroy_all, asio::awaitable<Status>())

// The command names, in the order of the rows above.
#define VL_COMMAND_NAME(name, ...) std::string_view(#name),
inline constexpr std::array command_names = {VL_APP_COMMANDS(VL_COMMAND_NAME)};
#undef VL_COMMAND_NAME

// The bodies that the dispatcher calls, after it has read the arguments. An empty slot is a
// body this build does not have: its command is answered with
// "command {} is not available in this build". The program's bodies are wired, one line
// each, in lib/command_bodies.cpp.
struct CommandBodies {
  using App = platform::AppHandle;
  using Done = std::function<void(Status)>;
#define VL_COMMAND_BODY(name, ...) std::function<__VA_ARGS__> name;
  VL_APP_COMMANDS(VL_COMMAND_BODY)
#undef VL_COMMAND_BODY
};

// The program's command handler, over the program's bodies.
bool dispatch_command(const platform::AppHandle& app, platform::CommandCall& call);

// The same over given bodies. For an application command's name it takes the call (moving it
// out of `call`), answers it exactly once and returns true; any other name, compared byte for
// byte, returns false and leaves the call untouched.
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
