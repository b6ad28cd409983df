#pragma once
// Local peers that flood a loopback port, as any program on the machine could: each connects,
// then says nothing or trickles a request head it never finishes, and connects again as soon as
// the server closes or answers it. The peers run on a few threads of their own until the flood is
// dropped.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

namespace vl::test {

class ConnectionFlood {
 public:
  // trickle_every: the pause between two bytes of each peer's head; none for silent peers.
  ConnectionFlood(std::uint16_t port, std::size_t peers, std::optional<std::chrono::milliseconds> trickle_every);
  ~ConnectionFlood();
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Connections the server has ended (closed, refused or answered) so far.
  std::size_t ended() const { return ended_; }

 private:
  void run(std::size_t peers);

  const std::uint16_t port_;
  const std::optional<std::chrono::milliseconds> trickle_every_;
  platform::UniqueFd stop_fd_;  // an eventfd that ends every thread
  std::atomic<std::size_t> ended_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vl::test
