#pragma once
// A loopback HTTP/1.1 server for tests: records every request and answers with a fixed status,
// or holds requests unanswered to play a hanging peer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/loopback_listener.hpp"

namespace vl::test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  // Names lower-cased; the values of a field sent more than once joined by ", ", as HTTP combines
  // them.
  std::map<std::string, std::string> headers;
  std::string body;
};

class HttpReceiver {
 public:
  enum class Mode { Answer, Hang };
  explicit HttpReceiver(int status = 200, Mode mode = Mode::Answer);
  ~HttpReceiver();

  std::uint16_t port() const { return listener_.port; }
  std::string url(const std::string& path) const;

  // Waits until at least n requests arrived or the timeout (scaled by wait_factor) passed; returns a copy of them.
  std::vector<ReceivedRequest> wait_for(std::size_t n, int timeout_ms);
  std::vector<ReceivedRequest> requests();

 private:
  void serve();
  void handle(platform::UniqueFd fd);

  int status_;
  Mode mode_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ReceivedRequest> requests_;
  std::vector<platform::UniqueFd> held_;
  std::thread thread_;
};

}  // namespace vl::test
