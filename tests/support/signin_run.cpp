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

const std::string kState = "s0123456789-abcdefghij_XYZ";
const std::string kSigninUrl =
    "https://app.velmora.example/api/v1/auth/oauth/google?desktop_req=" + std::string(43, 'r');

// The browser's visit: the callback request, then the whole answer.
void come_back(std::uint16_t port) {
  const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET /callback?state=" + kState + "&grant=" + kSigninGrant +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    while (::recv(fd.get(), buf, sizeof buf, 0) > 0) {
    }
  }
}

asio::awaitable<Result<shell::signin::SigninOutcome>> fail_now(std::string text) { co_return fail(std::move(text)); }

}  // namespace

std::future<Result<shell::signin::SigninOutcome>> start_signin() {
  auto port = shell::signin::desktop_signin_listen();
  if (!port)
    return asio::co_spawn(platform::runtime::pool(), fail_now(port.error()), asio::use_future);
  shell::signin::SigninWaitOptions options;
  options.limits.deadline = std::chrono::seconds(30);
  options.app_origin = *platform::Url::parse("https://app.velmora.example");
  options.open_browser = [p = *port](const std::string&) -> Status {
    std::thread([p] { come_back(p); }).detach();
    return {};
  };
  return asio::co_spawn(platform::runtime::pool(),
                        shell::signin::desktop_signin_wait(kSigninUrl, kState, std::move(options)), asio::use_future);
}

}  // namespace vl::test
