// The reachability probe against a loopback HTTP server: status rule, HEAD on /manifest.json,
// redirects, refused connections and a server that never answers.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>

#include "shell/window/probe.hpp"
#include "support/reply_server.hpp"

namespace vl::shell::window {
namespace {

// The empty body and Connection: close let the exchange end right after the head, so each status
// is the whole reply.
std::string status_reply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Runs probe_app_origin on its own io_context. io.run returns once the coroutine has finished, so
// get() then yields the result at once or rethrows what the coroutine threw.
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
  // The boundary lies between 499 and 500: 401, 404 and 405 still mean a server answered, so they
  // count as reachable.
  const Case cases[] = {{200, true}, {204, true}, {401, true}, {404, true}, {405, true}, {499, true},
                        {500, false}, {502, false}, {503, false}, {599, false}};
  for (const auto& c : cases) {
    vl::test::ReplyServer server([&](const std::string&) { return status_reply(c.status); });
    EXPECT_EQ(probe(server.origin()), c.reachable) << c.status;
    // The server records each request head it receives, so this also shows that exactly one
    // request is sent per probe.
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_TRUE(server.heads()[0].starts_with("HEAD /manifest.json HTTP/1.1\r\n")) << server.heads()[0];
  }
}

TEST(ProbeAppOrigin, OriginPathIsReplaced) {
  vl::test::ReplyServer server([](const std::string&) { return status_reply(200); });
  // The path and query given with the origin are ignored; the request still goes to
  // /manifest.json.
  EXPECT_TRUE(probe(server.origin() + "/some/page?q=1"));
  EXPECT_TRUE(server.heads().at(0).starts_with("HEAD /manifest.json HTTP/1.1\r\n"));
}

TEST(ProbeAppOrigin, RedirectEndsWithTheFinalStatus) {
  vl::test::ReplyServer server([](const std::string& head) {
    if (head.starts_with("HEAD /manifest.json "))
      return std::string("HTTP/1.1 302 Found\r\nLocation: /down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return status_reply(503);
  });
  EXPECT_FALSE(probe(server.origin()));
  // Two heads means the 302 was followed to /down, and the 503 found there decides the outcome.
  EXPECT_EQ(server.heads().size(), 2u);
}

TEST(ProbeAppOrigin, RefusedConnectionIsUnreachable) {
  std::string origin;
  {
    vl::test::ReplyServer server([](const std::string&) { return status_reply(200); });
    // The server is destroyed at the end of this block, so its port is closed and the probe's
    // connection is refused.
    origin = server.origin();
  }
  EXPECT_FALSE(probe(origin));
}

TEST(ProbeAppOrigin, ServerThatNeverAnswersTimesOut) {
  // Pins the default at 4 s; the call below passes 300 ms so the test finishes well inside the 3 s
  // bound.
  EXPECT_EQ(PROBE_TIMEOUT, std::chrono::seconds(4));
  vl::test::ReplyServer server([](const std::string&) { return std::string(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(server.origin(), std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vl::shell::window
