#pragma once
// A loopback TCP peer that accepts every connection and never says a word: a server that hangs,
// for HTTP and HTTPS clients alike (a TLS handshake never completes).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/loopback_listener.hpp"

namespace vl::test {

class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  std::uint16_t port() const { return listener_.port; }
  // Waits until n connections were accepted or the timeout (scaled by wait_factor) passed; answers how many were.
  std::size_t wait_for_connections(std::size_t n, int timeout_ms);

 private:
  void serve();

  LoopbackListener listener_;
  platform::UniqueFd stop_fd_;  // an eventfd that ends serve
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<platform::UniqueFd> held_;
  std::thread thread_;
};

}  // namespace vl::test
