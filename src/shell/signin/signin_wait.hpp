#pragma once
// The command with which the page signs the user in through the system browser: checks the
// state and the sign-in address, takes the parked loopback listener, opens the address in the
// default browser and serves the loopback port until a valid callback arrives, the deadline
// passes or a cancel comes. Writes no log line: the state, the grant and "desktop_req" are
// secrets.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/url/url.hpp"
#include "shell/signin/callback_request.hpp"
#include "shell/signin/cancel_notifier.hpp"

namespace vl::shell::signin {

struct SigninLimits {
  // From the moment the browser was opened.
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(120);
  // Longest gap between two reads of one request.
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(5);
  // Longest time one connection may take from its accept to the end of its answer, so that a
  // slowly trickling peer cannot keep its place for long.
  std::chrono::steady_clock::duration connection_time = std::chrono::seconds(15);
  // Connections read or answered at once; any peer on this machine can connect, so one slow
  // peer must not hold back the browser. When every place is taken, a new connection takes the
  // place of the one that has waited longest without sending a whole request head. With every
  // place held for its grace, the server takes in max_connections per head_grace: 256 per 50 ms
  // empties a listener's queue of 4096 silent peers in under a second. Never more than a quarter
  // of the descriptors the process may open, so that a flood leaves the rest of the program its
  // own.
  std::size_t max_connections = 256;
  // How long a new connection keeps its place, whatever comes after it, while it has not yet
  // sent its whole request head. The browser sends its request as soon as it is connected; this
  // only covers its being held up between the two, as on a busy machine.
  std::chrono::steady_clock::duration head_grace = std::chrono::milliseconds(50);
};

struct SigninWaitOptions {
  SigninLimits limits;
  // Opens the validated address in the default browser; the system opener unless replaced.
  std::function<Status(const std::string& url)> open_browser;
  // The origin a sign-in address must have; the navigation policy's origin unless set.
  std::optional<platform::Url> app_origin;
};

// On success the outcome of the callback; otherwise the failure text for the page.
asio::awaitable<Result<SigninOutcome>> desktop_signin_wait(std::string url, std::string state,
                                                           SigninWaitOptions options = {});

// The command as the dispatcher runs it: the outcome as its reply record.
asio::awaitable<Result<nlohmann::ordered_json>> desktop_signin_wait_reply(platform::AppHandle app, std::string url,
                                                                         std::string state);

// The serve loop: owns the listener and closes it when it ends. Serves connections side by side
// and ends at the deadline or at a cancel whatever is still in flight. Once the answer to a valid
// callback has started, that callback is the outcome, even when the deadline or a cancel ends the
// serve before the answer is over.
asio::awaitable<Result<SigninOutcome>> serve_signin_callback(asio::ip::tcp::acceptor listener,
                                                             std::string expected_state, std::uint16_t port,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             SigninLimits limits,
                                                             CancelNotifier::Registration& cancel);

// The request head of one connection as text, or nothing (peer closed, silent too long, head too
// large, not valid UTF-8).
asio::awaitable<std::optional<std::string>> read_callback_request(
    asio::ip::tcp::socket& connection, std::chrono::steady_clock::duration read_timeout,
    std::chrono::steady_clock::time_point connection_deadline);

// Display text of an input/output error of the named call: for a system error its message and
// " (os error N)".
std::string signin_io_error_text(std::string_view call, const std::error_code& error);

std::string browser_open_error_text(const std::string& opener_error);

}  // namespace vl::shell::signin
