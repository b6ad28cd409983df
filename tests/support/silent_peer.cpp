/*
 * Runs a loopback listener on its own thread that accepts connections and keeps each socket open
 * in held_ without reading or writing. serve notifies cv_ after each accept, which wakes
 * wait_for_connections. The destructor writes to the eventfd, which wakes serve's poll and ends
 * its loop, then joins the thread; the held sockets close with the object.
 */
#include "support/silent_peer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/wait_factor.hpp"

namespace vl::test {

SilentPeer::SilentPeer() : listener_(listen_on_loopback()), stop_fd_(::eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread([this] { serve(); });
}

SilentPeer::~SilentPeer() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_.get(), &one, sizeof one);
  thread_.join();
}

void SilentPeer::serve() {
  for (;;) {
    pollfd p[2] = {{listener_.fd.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 || p[1].revents) return;
    platform::UniqueFd fd(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    std::lock_guard lock(mu_);
    held_.push_back(std::move(fd));
    cv_.notify_all();
  }
}

std::size_t SilentPeer::wait_for_connections(std::size_t n, int timeout_ms) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, bound(std::chrono::milliseconds(timeout_ms)), [&] { return held_.size() >= n; });
  return held_.size();
}

}  // namespace vl::test
