#pragma once
// A loopback HTTP server for tests: answers every connection with what `reply` makes of the
// request head (raw HTTP, then the connection is closed), or holds the connection without a word
// when that is empty. One connection at a time; a head not ended within 2 s is taken as it
// stands.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.hpp"

namespace vl::test {

class ReplyServer {
 public:
  explicit ReplyServer(std::function<std::string(const std::string& head)> reply);
  ~ReplyServer();
  ReplyServer(const ReplyServer&) = delete;
  ReplyServer& operator=(const ReplyServer&) = delete;

  std::uint16_t port() const { return listener_.port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }
  std::vector<std::string> heads();

 private:
  void serve();

  std::function<std::string(const std::string&)> reply_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<platform::UniqueFd> held_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace vl::test
