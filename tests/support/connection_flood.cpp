#include "support/connection_flood.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vl::test {

namespace {

constexpr std::size_t kThreads = 4;
using Clock = std::chrono::steady_clock;

// A non-blocking connection to the port, under way or made; empty when the system refused a socket.
platform::UniqueFd start_connect(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) fd.reset();
  return fd;
}

}  // namespace

ConnectionFlood::ConnectionFlood(std::uint16_t port, std::size_t peers,
                                 std::optional<std::chrono::milliseconds> trickle_every)
    : port_(port), trickle_every_(trickle_every), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
  for (std::size_t i = 0; i < kThreads; ++i) {
    std::size_t share = peers / kThreads + (i < peers % kThreads ? 1 : 0);
    if (share > 0) threads_.emplace_back([this, share] { run(share); });
  }
}

ConnectionFlood::~ConnectionFlood() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_.get(), &one, sizeof one);
  for (auto& t : threads_) t.join();
}

void ConnectionFlood::run(std::size_t peers) {
  std::vector<platform::UniqueFd> fds(peers);
  for (auto& fd : fds) fd = start_connect(port_);
  auto next_byte = Clock::now();
  std::vector<pollfd> polled(peers + 1);
  while (true) {
    int timeout = 10;  // a socket the system refused is tried again after this
    if (trickle_every_) {
      auto now = Clock::now();
      if (now >= next_byte) {
        // POLLOUT is not waited for: a byte sent before the handshake ends simply fails.
        for (auto& fd : fds)
          if (fd) (void)!::send(fd.get(), "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        next_byte = now + *trickle_every_;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_byte - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 1, timeout));
    }
    for (std::size_t i = 0; i < peers; ++i) polled[i] = {fds[i].get(), POLLIN | POLLRDHUP, 0};
    polled[peers] = {stop_fd_.get(), POLLIN, 0};
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[peers].revents) return;
    for (std::size_t i = 0; i < peers; ++i) {
      // Readable, hung up or failed: the server ended this connection one way or another.
      if (fds[i] && polled[i].revents == 0) continue;
      if (fds[i]) ++ended_;
      fds[i] = start_connect(port_);
    }
  }
}

}  // namespace vl::test
