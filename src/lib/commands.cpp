/*
 * Turns an allowed command call into a run of its body and exactly one answer. dispatch_command
 * looks the name up in a table generated from VL_APP_COMMANDS, takes the call from the caller and
 * runs the row's handler inside a catch-all. Each handler reads its arguments first; with_body
 * then either rejects with the "not available" text or runs the body. Bodies returning a value or
 * Status are answered at once through the answer overloads. Awaitable bodies are wrapped in a
 * coroutine, spawned on the runtime, that owns the moved call and answers when the body ends.
 */
#include "lib/commands.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "lib/args.hpp"
#include "platform/runtime.hpp"

namespace vl {

namespace {

using platform::AppHandle;
using platform::CommandCall;
using Json = nlohmann::ordered_json;

// A success resolves with JSON null; a failure rejects with the error text, which is moved out.
void answer(platform::Responder& responder, Status s) {
  if (s)
    responder.resolve(nullptr);
  else
    responder.reject(std::move(s.error()));
}

void answer(CommandCall& call, Status s) { answer(call.responder, std::move(s)); }

// The success value becomes ordered JSON: a bool as true/false, a string as a string, the sign-in
// port as a number.
template <class T>
void answer(CommandCall& call, Result<T> r) {
  if (r)
    call.responder.resolve(Json(std::move(*r)));
  else
    call.responder.reject(std::move(r.error()));
}

// Runs the body when this build has it, else answers that it has none.
template <class Body, class Run>
void with_body(CommandCall& call, const Body& body, Run run) {
  // An empty std::function slot is the build's missing body. Because arguments are read earlier, a
  // bad argument is reported even when the body is missing.
  if (!body) return call.responder.reject(unavailable_text(call.command));
  run(body);
}

// ---- Commands that run now ----

void bridge_info(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.bridge_info, [&](auto& body) { call.responder.resolve(body(app)); });
}

void notify_user(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  auto title = read_arg<std::string>(call, "title");
  if (!title) return call.responder.reject(title.error());
  auto text = read_arg<std::string>(call, "body");
  if (!text) return call.responder.reject(text.error());
  with_body(call, b.notify_user, [&](auto& body) {
    // The body may answer after the call has returned.
    auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
    body(app, *title, *text, [responder](Status s) { answer(*responder, std::move(s)); });
  });
}

void autostart_get(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.autostart_get, [&](auto& body) { answer(call, body(app)); });
}

void autostart_set(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  auto enabled = read_arg<bool>(call, "enabled");
  if (!enabled) return call.responder.reject(enabled.error());
  with_body(call, b.autostart_set, [&](auto& body) { answer(call, body(app, *enabled)); });
}

void show_capture_panel(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.show_capture_panel, [&](auto& body) { answer(call, body(app)); });
}

void hide_capture_panel(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.hide_capture_panel, [&](auto& body) { answer(call, body(app)); });
}

void capture_panel_stop(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.capture_panel_stop, [&](auto& body) { answer(call, body(app)); });
}

void issue_consent_token(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  // This body receives the whole call and answers it, so nothing here answers.
  with_body(call, b.issue_consent_token, [&](auto& body) { body(call); });
}

void start_system_capture(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  auto token = read_arg<std::string>(call, "consentToken");
  if (!token) return call.responder.reject(token.error());
  // The body's bool is the answer itself, not a Status.
  with_body(call, b.start_system_capture, [&](auto& body) { call.responder.resolve(body(*token)); });
}

void desktop_signin_listen(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  with_body(call, b.desktop_signin_listen, [&](auto& body) { answer(call, body()); });
}

void desktop_signin_cancel(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  with_body(call, b.desktop_signin_cancel, [&](auto& body) {
    body();
    // Cancelling has no failure: the call is always resolved with null once the body returns.
    call.responder.resolve(nullptr);
  });
}

void submit_recent_meetings(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  auto entries = read_arg<std::vector<RecentMeeting>>(call, "entries");
  if (!entries) return call.responder.reject(entries.error());
  // Only the first five entries, in the page's order, reach the body; for seven entries, indices 0
  // to 4 are kept.
  if (entries->size() > 5) entries->resize(5);
  with_body(call, b.submit_recent_meetings, [&](auto& body) { answer(call, body(app, std::move(*entries))); });
}

// ---- Commands that run as tasks: the task owns the call and answers it when the body ends ----

asio::awaitable<void> retry_connect_task(CommandBodies::App app, CommandCall call,
                                          decltype(CommandBodies::retry_connect) body) {
  // The call is a by-value parameter, so the coroutine frame owns it across the suspension; the
  // answer is true or false.
  const bool connected = co_await body(std::move(app));
  call.responder.resolve(connected);
}

asio::awaitable<void> desktop_signin_wait_task(CommandBodies::App app, CommandCall call,
                                                decltype(CommandBodies::desktop_signin_wait) body) {
  // Unlike the other task commands, the arguments are read inside the task. The body slot is
  // checked only afterwards, so a missing url or state is reported first.
  auto url = read_arg<std::string>(call, "url");
  if (!url) co_return call.responder.reject(url.error());
  auto state = read_arg<std::string>(call, "state");
  if (!state) co_return call.responder.reject(state.error());
  if (!body) co_return call.responder.reject(unavailable_text(call.command));
  answer(call, co_await body(std::move(app), std::move(*url), std::move(*state)));
}

asio::awaitable<void> install_pending_update_task(CommandBodies::App app, CommandCall call,
                                                   decltype(CommandBodies::install_pending_update) body) {
  answer(call, co_await body(std::move(app)));
}

// The keyring commands: their bodies are called now, on the main thread, so that their work is
// queued in the order of the calls; the task awaits what the body returned and answers.
template <class T>
asio::awaitable<void> keyring_task(CommandCall call, asio::awaitable<T> work) {
  // The work was already started when the body was called; this only awaits its result and
  // answers.
  answer(call, co_await std::move(work));
}

template <class Body>
void with_profile_id(const Body& slot, CommandCall& call) {
  auto id = read_arg<std::string>(call, "profileId");
  if (!id) return call.responder.reject(id.error());
  // The body is called here on the main thread, before spawning, so keyring jobs are queued in
  // call order. Only the waiting runs in the task.
  with_body(call, slot,
            [&](auto& body) { platform::runtime::spawn(keyring_task(std::move(call), body(std::move(*id)))); });
}

void offline_key_get(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  with_profile_id(b.offline_key_get, call);
}

void offline_key_destroy(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  with_profile_id(b.offline_key_destroy, call);
}

void offline_key_destroy_all(const CommandBodies& b, const AppHandle&, CommandCall& call) {
  with_body(call, b.offline_key_destroy_all,
            [&](auto& body) { platform::runtime::spawn(keyring_task(std::move(call), body())); });
}

void retry_connect(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.retry_connect,
            [&](auto& body) { platform::runtime::spawn(retry_connect_task(app, std::move(call), body)); });
}

void desktop_signin_wait(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  // There is no with_body here: the task checks the empty slot itself, after reading url and
  // state.
  platform::runtime::spawn(desktop_signin_wait_task(app, std::move(call), b.desktop_signin_wait));
}

void install_pending_update(const CommandBodies& b, const AppHandle& app, CommandCall& call) {
  with_body(call, b.install_pending_update,
            [&](auto& body) { platform::runtime::spawn(install_pending_update_task(app, std::move(call), body)); });
}

using Handler = void (*)(const CommandBodies&, const AppHandle&, CommandCall&);
// One row per command: the exact name and the handler function of the same name.
struct Entry {
  std::string_view name;
  Handler run;
};

// Stringises the row's name and refers to the handler of that name in this namespace, so every row
// of VL_APP_COMMANDS needs a handler function defined above.
#define VL_COMMAND_ENTRY(name, ...) Entry{#name, name},
constexpr Entry table[] = {VL_APP_COMMANDS(VL_COMMAND_ENTRY)};
#undef VL_COMMAND_ENTRY

}  // namespace

std::string unavailable_text(std::string_view command) {
  return fmt::format("command {} is not available in this build", command);
}

bool dispatch_command(const CommandBodies& bodies, const AppHandle& app, CommandCall& call) {
  const Entry* entry = nullptr;
  for (const Entry& e : table)
    if (e.name == call.command) entry = &e;  // whole name, byte for byte
  // An unknown name returns false before the call is touched, so another handler can still take
  // it.
  if (!entry) return false;
  // The call is ours from here: no exception leaves a command.
  CommandCall taken = std::move(call);
  try {
    entry->run(bodies, app, taken);
  } catch (const std::exception& e) {
    if (taken.responder) taken.responder.reject(e.what());
  } catch (...) {
    if (taken.responder) taken.responder.reject(fmt::format("command {} failed", entry->name));
  }
  // True for every known name, whether the command succeeded, failed or threw.
  return true;
}

}  // namespace vl
