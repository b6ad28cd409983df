// The reachability probe against a loopback HTTP server: status rule, HEAD on /manifest.json,
// redirects, refused connections and a server that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "shell/window/probe.hpp"

namespace vl::shell::window {
namespace {

// Answers every connection with `reply` (raw HTTP), or holds it open without a word when empty.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<std::string(const std::string& head)> reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::string out = reply_(head);
      if (out.empty()) {
        held_.push_back(c);  // never answers
        continue;
      }
      (void)!::write(c, out.data(), out.size());
      ::close(c);
    }
  }

  std::function<std::string(const std::string&)> reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

std::string status_reply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool probe(const std::string& origin, std::chrono::milliseconds timeout = PROBE_TIMEOUT) {
  auto parsed = platform::Url::parse(origin);
  EXPECT_TRUE(parsed.has_value());
  asio::io_context io;
  auto result = asio::co_spawn(io, probe_app_origin(*parsed, timeout), asio::use_future);
  io.run();
  return result.get();
}

TEST(ProbeAppOrigin, StatusBelow500IsReachable) {
  struct Case {
    int status;
    bool reachable;
  };
  const Case cases[] = {{200, true}, {204, true}, {401, true}, {404, true}, {405, true}, {499, true},
                        {500, false}, {502, false}, {503, false}, {599, false}};
  for (const auto& c : cases) {
    LoopbackServer server([&](const std::string&) { return status_reply(c.status); });
    EXPECT_EQ(probe(server.origin()), c.reachable) << c.status;
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_TRUE(server.heads()[0].starts_with("HEAD /manifest.json HTTP/1.1\r\n")) << server.heads()[0];
  }
}

TEST(ProbeAppOrigin, OriginPathIsReplaced) {
  LoopbackServer server([](const std::string&) { return status_reply(200); });
  EXPECT_TRUE(probe(server.origin() + "/some/page?q=1"));
  EXPECT_TRUE(server.heads().at(0).starts_with("HEAD /manifest.json HTTP/1.1\r\n"));
}

TEST(ProbeAppOrigin, RedirectEndsWithTheFinalStatus) {
  LoopbackServer server([](const std::string& head) {
    if (head.starts_with("HEAD /manifest.json "))
      return std::string("HTTP/1.1 302 Found\r\nLocation: /down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return status_reply(503);
  });
  EXPECT_FALSE(probe(server.origin()));
  EXPECT_EQ(server.heads().size(), 2u);
}

TEST(ProbeAppOrigin, RefusedConnectionIsUnreachable) {
  std::string origin;
  {
    LoopbackServer server([](const std::string&) { return status_reply(200); });
    origin = server.origin();
  }
  EXPECT_FALSE(probe(origin));
}

TEST(ProbeAppOrigin, ServerThatNeverAnswersTimesOut) {
  EXPECT_EQ(PROBE_TIMEOUT, std::chrono::seconds(4));
  LoopbackServer server([](const std::string&) { return std::string(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(server.origin(), std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vl::shell::window
