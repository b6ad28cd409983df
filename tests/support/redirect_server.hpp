#pragma once
// A loopback HTTP/1.1 server that redirects with a body that never ends, as a hostile server
// would: every request but one to /final is answered with a redirect (to /final, or to the given
// Location) on a connection kept open, followed by an endless body, chunked or under a
// Content-Length of 64 GiB, until the client leaves. /final gets a short answer. One connection
// at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_receiver.hpp"
#include "support/loopback_listener.hpp"

namespace vl::test {

class RedirectServer {
 public:
  enum class Framing { Chunked, ContentLength };
  static constexpr std::string_view kFinalAnswer = "the final answer";

  explicit RedirectServer(Framing framing, int status = 302, std::string location = "/final");
  ~RedirectServer();
  RedirectServer(const RedirectServer&) = delete;
  RedirectServer& operator=(const RedirectServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }
  // The bytes of redirect bodies the server managed to send, framing included.
  std::uint64_t redirect_body_bytes() const { return redirect_body_bytes_; }
  std::vector<ReceivedRequest> requests();

 private:
  void serve();
  // Sends until the client leaves or the server stops.
  void send_endlessly(int fd, std::string_view piece);

  Framing framing_;
  int status_;
  std::string location_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> redirect_body_bytes_{0};
  std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace vl::test
