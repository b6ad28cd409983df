#include "support/silent_peer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/loopback_listener.hpp"

namespace vl::test {

SilentPeer::SilentPeer() {
  const LoopbackListener listener = listen_on_loopback();
  listen_fd_ = listener.fd;
  port_ = listener.port;
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
}

SilentPeer::~SilentPeer() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(listen_fd_);
  for (int fd : held_) ::close(fd);
}

void SilentPeer::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    held_.push_back(fd);
    cv_.notify_all();
  }
}

std::size_t SilentPeer::wait_for_connections(std::size_t n, int timeout_ms) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return held_.size() >= n; });
  return held_.size();
}

}  // namespace vl::test
