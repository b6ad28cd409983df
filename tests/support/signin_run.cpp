/*
 * Runs a whole desktop sign-in for tests. start_signin opens the loopback listener, then spawns
 * the wait on the runtime pool and hands back a future of its outcome. Instead of opening a
 * browser, the wait's open_browser hook starts a detached thread. That thread connects to the
 * listener's port, sends good_callback's request, and drains the answer. A failed listen still
 * yields a future, through a coroutine that returns the failure at once.
 */
#include "support/signin_run.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <thread>

#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "shell/signin/listener_slot.hpp"
#include "shell/signin/signin_wait.hpp"

namespace vl::test {

namespace {

// The browser's visit: the callback request, then the whole answer.
void come_back(std::uint16_t port) {
  // If the socket call fails, connect on the invalid descriptor fails too, so the thread just ends
  // without sending.
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connect_loopback(fd, port)) {
    const std::string request = good_callback(port);
    (void)!::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // Reads until the server closes, an error occurs, or the 10 s receive limit ends recv with -1.
    // The bytes are dropped, since only the wait's own result is checked.
    char buf[4096];
    while (::recv(fd.get(), buf, sizeof buf, 0) > 0) {
    }
  }
}

// Lets a failed listen reach the caller through the same kind of future as the wait's outcome.
asio::awaitable<Result<shell::signin::SigninOutcome>> fail_now(std::string text) { co_return fail(std::move(text)); }

}  // namespace

bool connect_loopback(const platform::UniqueFd& fd, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  // Without this limit, a server that never closes the connection would leave come_back's read
  // loop blocked forever.
  timeval tv{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

std::string callback_request(std::uint16_t port, const std::string& query) {
  return "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: test\r\n\r\n";
}

std::string good_callback(std::uint16_t port) {
  return callback_request(port, "state=" + kSigninState + "&grant=" + kSigninGrant);
}

std::future<Result<shell::signin::SigninOutcome>> start_signin() {
  auto port = shell::signin::desktop_signin_listen();
  if (!port)
    return asio::co_spawn(platform::runtime::pool(), fail_now(port.error()), asio::use_future);
  shell::signin::SigninWaitOptions options;
  options.limits.deadline = std::chrono::seconds(30);
  options.app_origin = *platform::Url::parse("https://app.velmora.example");
  // Captures the port by value and ignores the address it is given. The empty Status tells the
  // wait that the browser was opened.
  options.open_browser = [p = *port](const std::string&) -> Status {
    // Detached so that the hook returns at once and the wait can go on to accept the request. The
    // thread may outlive this call.
    std::thread([p] { come_back(p); }).detach();
    return {};
  };
  return asio::co_spawn(platform::runtime::pool(),
                        shell::signin::desktop_signin_wait(kSigninUrl, kSigninState, std::move(options)),
                        asio::use_future);
}

}  // namespace vl::test
