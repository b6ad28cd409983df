// A program may return from main while a task still waits on an HTTP transfer: the client's event
// thread is stopped before exit destroys the runtime's pools, to which it hands finished
// transfers. This program ends with a transfer in flight, whose own time limit falls while exit is
// under way, after the pools are gone: the client must not hang up on the peer then.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "support/loopback_listener.hpp"

namespace {

using namespace std::chrono_literals;

// The transfer's own limit: without a stopped event thread, it ends the transfer during exit. Long
// enough that a busy machine reaches exit before it.
constexpr auto kTransferTimeout = 1s;
// How long exit is held to see whether the client hangs up: far past kTransferTimeout.
constexpr int kHoldMs = 3000;

// Takes one connection and never answers. Built before the runtime's pools, so destroyed after
// them at exit; its destructor then watches the connection for kHoldMs.
class PeerWatchingExit {
 public:
  std::uint16_t port() const { return listener_.port; }

  bool accept(int timeout_ms) {
    pollfd p{listener_.fd.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    connection_.reset(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return bool(connection_);
  }

  ~PeerWatchingExit() {
    pollfd p{connection_.get(), POLLRDHUP, 0};
    if (!connection_ || ::poll(&p, 1, kHoldMs) == 0) return;
    // Only the client's event thread closes its sockets: it ran on, and its transfer's end went
    // to a pool that exit had destroyed.
    std::fputs("the HTTP client's event thread ran on after exit destroyed the runtime's pools\n", stderr);
    std::_Exit(1);
  }

 private:
  vl::test::LoopbackListener listener_ = vl::test::listen_on_loopback();
  vl::platform::UniqueFd connection_;
};

}  // namespace

TEST(HttpClientAtExit, ATransferMayOutliveMain) {
  static PeerWatchingExit peer;
  vl::platform::http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
  request.timeout = kTransferTimeout;
  asio::co_spawn(vl::platform::runtime::pool(), vl::platform::http::fetch(request, 1024), asio::detached);
  ASSERT_TRUE(peer.accept(10000)) << "the transfer never connected";
}
