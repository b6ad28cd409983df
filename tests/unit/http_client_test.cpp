// The HTTP client against loopback servers: the body limit, streaming into a sink, cancellation,
// redirects, many requests at once on the one multi handle, and the proxy variables.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "support/redirect_server.hpp"
#include "support/reply_server.hpp"
#include "support/silent_peer.hpp"

namespace http = vl::platform::http;
using namespace std::chrono_literals;

namespace {

std::string reply_with(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The path of a request head ("GET /a HTTP/1.1" gives "/a").
std::string path_of(const std::string& head) {
  const auto start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.timeout = 10s;
  return r;
}

template <typename T>
T wait(std::future<T> f) {
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
  return f.get();
}

}  // namespace

TEST(HttpClient, KeepsABodyUpToItsLimit) {
  vl::test::ReplyServer server([](const std::string&) { return reply_with("hello"); });
  struct Case {
    std::size_t limit;
    std::string answer;  // the body, or the failure
  } cases[] = {{5, "hello"}, {64, "hello"}, {4, "the response body exceeds 4 bytes"}, {0, "the response body exceeds 0 bytes"}};
  for (const auto& c : cases) {
    auto r = wait(asio::co_spawn(vl::platform::runtime::pool(), http::fetch(get(server.origin() + "/"), c.limit),
                                 asio::use_future));
    EXPECT_EQ(r ? r->body : r.error(), c.answer) << c.limit;
    if (r) EXPECT_EQ(r->header("CONTENT-TYPE"), "text/plain");
  }
}

TEST(HttpClient, StreamsADownloadIntoItsSink) {
  const std::string body(300 * 1024, 'b');
  vl::test::ReplyServer server([&](const std::string&) { return reply_with(body); });
  std::vector<std::string> seen;
  std::string received;
  http::Sink sink;
  sink.on_response = [&](long status, const http::Headers& headers) {
    seen.push_back(std::to_string(status) + " " + std::to_string(headers.size()) + " headers, " +
                   std::to_string(received.size()) + " bytes before");
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    received.append(piece);
    return true;
  };
  auto r = wait(asio::co_spawn(vl::platform::runtime::pool(), http::download(get(server.origin() + "/pkg"), sink),
                               asio::use_future));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(received, body);
  EXPECT_EQ(seen, std::vector<std::string>{"200 3 headers, 0 bytes before"});

  // A sink that refuses stops the transfer.
  sink.on_data = [](std::string_view) { return false; };
  r = wait(asio::co_spawn(vl::platform::runtime::pool(), http::download(get(server.origin() + "/pkg"), sink),
                          asio::use_future));
  EXPECT_EQ(r, vl::fail("transfer aborted"));
}

TEST(HttpClient, ACancelledDownloadEndsAtOnce) {
  vl::test::SilentPeer peer;
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/pkg";
  http::Sink sink;
  sink.on_data = [](std::string_view) { return true; };

  // A cancellation signal bound to the awaiting task.
  auto strand = asio::make_strand(vl::platform::runtime::pool());
  asio::cancellation_signal signal;
  auto cancelled = asio::co_spawn(strand, http::download(get(url), sink),
                                  asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  ASSERT_EQ(peer.wait_for_connections(1, 5000), 1u);
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_EQ(wait(std::move(cancelled)), vl::fail("transfer cancelled"));

  // The usual way: a timer that wins a race against the download.
  using namespace asio::experimental::awaitable_operators;
  auto race = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    auto winner = co_await (http::download(get(url), sink) || timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  // The race ends only once the download has: well before the request's own 10 s timeout.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait(asio::co_spawn(vl::platform::runtime::pool(), race, asio::use_future)), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the download ignored its cancellation";
}

// A redirect whose body never ends, on a connection the server keeps open, is followed as soon as
// its head is in: none of its body is read beyond what the first reads bring, and the sink sees
// the final response only.
TEST(HttpClient, ARedirectsEndlessBodyIsNotRead) {
  using Framing = vl::test::RedirectServer::Framing;
  for (const auto framing : {Framing::Chunked, Framing::ContentLength})
    for (const std::string how : {"fetch", "download", "probe"}) {
      vl::test::RedirectServer server(framing);
      const auto what = std::string(framing == Framing::Chunked ? "chunked " : "content-length ") + how;
      std::vector<long> statuses;
      std::string received;
      http::Sink sink;
      sink.on_response = [&](long status, const http::Headers&) {
        statuses.push_back(status);
        return true;
      };
      sink.on_data = [&](std::string_view piece) {
        received.append(piece);
        return true;
      };
      auto request = get(server.origin() + "/start");
      if (how == "probe") request.method = "HEAD";  // as the origin probe asks, keeping no body
      auto r = wait(asio::co_spawn(vl::platform::runtime::pool(),
                                   how == "download" ? http::download(request, sink)
                                                     : http::fetch(request, how == "probe" ? 0 : 1024),
                                   asio::use_future));
      ASSERT_TRUE(r.has_value()) << what << ": " << r.error();
      EXPECT_EQ(r->status, 200) << what;
      if (how == "fetch") EXPECT_EQ(r->body, vl::test::RedirectServer::kFinalAnswer) << what;
      if (how == "download") {
        EXPECT_EQ(received, vl::test::RedirectServer::kFinalAnswer) << what;
        EXPECT_EQ(statuses, std::vector<long>{200}) << what;
      }
      // Socket buffers take a few hundred KiB at most; a client that reads the body takes GiBs.
      EXPECT_LT(server.redirect_body_bytes(), 1u << 20) << what;
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 2u) << what;
      EXPECT_EQ(requests[1].method + " " + requests[1].target, request.method + " /final") << what;
    }
}

// A redirect is followed by the fields of its head alone: a chunked body's trailer fields are not
// headers, and only the first line of each head (an interim 1xx head is one of its own) is a
// status line. The sink sees each request's final response once.
TEST(HttpClient, OnlyTheHeadsFieldsCount) {
  struct Case {
    std::string name, answer;
    std::string outcome;  // status [header names] body, what the sink saw, the paths asked
  } cases[] = {
      {"trailer", "HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\nTrailer: Location\r\n\r\n"
                  "5\r\nhello\r\n0\r\nLocation: /final\r\n\r\n",
       "302 [transfer-encoding trailer] hello, sink saw 302, asked /trailer"},
      {"trailer-of-final", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "5\r\nhello\r\n0\r\nX-Late: 1\r\n\r\n",
       "200 [transfer-encoding] hello, sink saw 200, asked /trailer-of-final"},
      {"status-like-field", "HTTP/1.1 302 Found\r\nLocation: /final\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 0\r\n\r\n",
       "200 [content-type content-length connection] final, sink saw 200, asked /status-like-field /final"},
      {"interim", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                  "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n",
       "200 [content-type content-length connection] final, sink saw 200, asked /interim /final"},
  };
  for (const auto& c : cases) {
    vl::test::ReplyServer server([&](const std::string& head) {
      return path_of(head) == "/final" ? reply_with("final") : c.answer;
    });
    std::string seen, received;
    http::Sink sink;
    sink.on_response = [&](long status, const http::Headers&) {
      seen += (seen.empty() ? "" : " ") + std::to_string(status);
      return true;
    };
    sink.on_data = [&](std::string_view piece) {
      received.append(piece);
      return true;
    };
    auto r = wait(asio::co_spawn(vl::platform::runtime::pool(),
                                 http::download(get(server.origin() + "/" + c.name), sink), asio::use_future));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    std::string outcome = std::to_string(r->status) + " [";
    for (const auto& [name, value] : r->headers) outcome += (outcome.back() == '[' ? "" : " ") + name;
    outcome += "] " + received + ", sink saw " + seen + ", asked";
    for (const auto& head : server.heads()) outcome += " " + path_of(head);
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// Each hop is a transfer of its own: the whole request's timeout spans them all, and a
// cancellation ends the chain on whichever hop it is.
TEST(HttpClient, ARedirectChainKeepsTheRequestsLimits) {
  // Each hop answers after 300 ms, and the 10 allowed redirects would take 3 s.
  vl::test::ReplyServer slow([](const std::string& head) {
    std::this_thread::sleep_for(300ms);
    return "HTTP/1.1 302 Found\r\nLocation: " + path_of(head) + "x\r\nContent-Length: 0\r\n\r\n";
  });
  auto request = get(slow.origin() + "/");
  request.timeout = 1000ms;
  const auto started = std::chrono::steady_clock::now();
  auto r = wait(asio::co_spawn(vl::platform::runtime::pool(), http::fetch(request, 1024), asio::use_future));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Operation timed out after ")) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

  // Redirected to a peer that never answers, the download is cancelled on its second hop.
  vl::test::SilentPeer peer;
  const std::string silent = "http://127.0.0.1:" + std::to_string(peer.port()) + "/pkg";
  vl::test::ReplyServer redirect([&](const std::string&) {
    return "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + silent + "\r\nContent-Length: 0\r\n\r\n";
  });
  http::Sink sink;
  sink.on_data = [](std::string_view) { return true; };
  auto strand = asio::make_strand(vl::platform::runtime::pool());
  asio::cancellation_signal signal;
  auto cancelled = asio::co_spawn(strand, http::download(get(redirect.origin() + "/pkg"), sink),
                                  asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  ASSERT_EQ(peer.wait_for_connections(1, 5000), 1u);
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_EQ(wait(std::move(cancelled)), vl::fail("transfer cancelled"));
}

TEST(HttpClient, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
  vl::test::ReplyServer server([](const std::string& head) { return reply_with("answer to " + path_of(head)); });
  std::vector<std::future<vl::Result<http::Response>>> answers;
  for (int i = 0; i < 24; ++i)
    answers.push_back(asio::co_spawn(vl::platform::runtime::pool(),
                                     http::fetch(get(server.origin() + "/" + std::to_string(i)), 1024),
                                     asio::use_future));
  for (int i = 0; i < 24; ++i) {
    auto r = wait(std::move(answers[i]));
    EXPECT_EQ(r ? r->body : r.error(), "answer to /" + std::to_string(i));
  }
}

TEST(HttpClient, GoesThroughTheProxyOfTheEnvironment) {
  vl::test::ReplyServer proxy([](const std::string&) { return reply_with("from the proxy"); });
  ::setenv("http_proxy", proxy.origin().c_str(), 1);
  ::unsetenv("no_proxy");  // whatever the machine running the test has
  ::unsetenv("NO_PROXY");
  auto r = wait(asio::co_spawn(vl::platform::runtime::pool(), http::fetch(get("http://origin.invalid/x"), 1024),
                               asio::use_future));
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->body, "from the proxy");
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("GET http://origin.invalid/x HTTP/1.1\r\n")) << proxy.heads()[0];
}
