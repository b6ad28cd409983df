// The HTTP client while the name server never answers: a request that ends during its name lookup,
// at its timeout or by a cancellation, ends then and holds no other request up, and a flood of
// such lookups leaves later requests working and nothing behind. The binary runs in private
// network and mount namespaces (as root) where /etc/resolv.conf names a UDP socket of the test
// that reads every query and answers none: the system's resolver gives up only after 2 tries of
// 5 s each.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "support/reply_server.hpp"

namespace http = vl::platform::http;
using vl::platform::UniqueFd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nanswered";

http::Request get(std::string url, std::chrono::milliseconds timeout) {
  http::Request r;
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

std::future<vl::Result<http::Response>> start_fetch(http::Request request) {
  return asio::co_spawn(vl::platform::runtime::pool(), http::fetch(std::move(request), 1024), asio::use_future);
}

template <typename T>
T wait(std::future<T> f) {
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
  return f.get();
}

std::ptrdiff_t entries(const char* dir) {
  return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Puts a file with content over path, in this mount namespace only.
std::string cover(const char* path, std::string_view content) {
  char source[] = "/tmp/vl-name-lookup.XXXXXX";
  UniqueFd fd(::mkstemp(source));
  if (!fd) return failed("mkstemp");
  std::string failure;
  if (auto written = vl::platform::write_all(fd.get(), content); !written)
    failure = "writing " + std::string(source) + ": " + written.error().text();
  else if (::mount(source, path, nullptr, MS_BIND, nullptr) != 0) failure = failed(std::string("covering ") + path);
  ::unlink(source);
  return failure;
}

// Enters the namespaces and binds the name server's socket; the failure, or empty.
std::string enter_namespaces(UniqueFd& name_server) {
  // The namespaces become this thread's only: threads started later share them.
  if (entries("/proc/self/task") != 1) return "a thread started before the namespaces were made";
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return failed("unshare (the test needs root)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
  const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (::ioctl(control.get(), SIOCGIFFLAGS, &lo) != 0) return failed("reading lo's flags");
  lo.ifr_flags |= IFF_UP;
  if (::ioctl(control.get(), SIOCSIFFLAGS, &lo) != 0) return failed("bringing lo up");
  name_server.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(name_server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return failed("binding 127.0.0.1:53");
  if (auto f = cover("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n"); !f.empty()) return f;
  return cover("/etc/hosts", "127.0.0.1 localhost answered.test\n");
}

class SilentNameServer : public ::testing::Test {
 protected:
  // Before the first request, which starts the client's threads.
  static void SetUpTestSuite() { failure_ = enter_namespaces(name_server_); }
  void SetUp() override { ASSERT_EQ(failure_, ""); }

  // Reads queries until one for name arrives (true), for at most 5 s.
  static bool query_arrives(std::string_view name) {
    std::string wire;  // as a query carries the name: each label after its length
    for (auto label : std::views::split(name, '.')) {
      wire += static_cast<char>(label.size());
      wire.append(label.begin(), label.end());
    }
    const auto deadline = Clock::now() + 5s;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd readable{name_server_.get(), POLLIN, 0};
      if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
      char query[512];
      const ssize_t n = ::recv(name_server_.get(), query, sizeof query, 0);
      if (n > 0 && std::string_view(query, static_cast<size_t>(n)).find(wire) != std::string_view::npos) return true;
    }
  }

  static inline std::string failure_;
  static inline UniqueFd name_server_;
};

}  // namespace

TEST_F(SilentNameServer, ARequestEndsAtItsTimeoutDuringTheLookup) {
  const auto started = Clock::now();
  auto fetched = start_fetch(get("http://timeout.silent.test/", 1s));
  ASSERT_TRUE(query_arrives("timeout.silent.test"));
  const auto r = wait(std::move(fetched));
  const auto took = Clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Resolving timed out")) << r.error();
  EXPECT_LT(took, 5s) << "the request waited for the resolver to give up";
}

TEST_F(SilentNameServer, ARequestIsAnsweredWhileAnAbandonedLookupHangs) {
  vl::test::ReplyServer server([](const std::string&) { return kAnswer; });
  auto abandoned = start_fetch(get("http://held.silent.test/", 1s));
  ASSERT_TRUE(query_arrives("held.silent.test"));
  // Its timeout abandons the lookup, which the silent name server holds far longer.
  ASSERT_EQ(abandoned.wait_for(5s), std::future_status::ready) << "the request waited for the resolver to give up";
  const auto started = Clock::now();
  const auto r = wait(start_fetch(get(server.origin() + "/", 10s)));
  EXPECT_LT(Clock::now() - started, 5s) << "the request waited for the other one's resolver";
  EXPECT_EQ(r ? r->body : r.error(), "answered");
  EXPECT_FALSE(abandoned.get().has_value());
}

TEST_F(SilentNameServer, ADownloadCancelledDuringTheLookupEndsAtOnce) {
  http::Sink sink;
  sink.on_data = [](std::string_view) { return true; };
  auto strand = asio::make_strand(vl::platform::runtime::pool());
  asio::cancellation_signal signal;
  auto downloaded = asio::co_spawn(strand, http::download(get("http://cancel.silent.test/pkg", 60s), sink),
                                   asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  ASSERT_TRUE(query_arrives("cancel.silent.test"));
  const auto cancelled = Clock::now();
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_EQ(wait(std::move(downloaded)), vl::fail("transfer cancelled"));
  EXPECT_LT(Clock::now() - cancelled, 5s) << "the cancellation waited for the resolver to give up";
}

// A later request looks its name up anew while the abandoned lookups still wait; once the
// resolver has given up on them, their threads and descriptors are gone.
TEST_F(SilentNameServer, AFloodOfAbandonedLookupsLeavesLaterRequestsWorking) {
  vl::test::ReplyServer server([](const std::string&) { return kAnswer; });
  const std::string later = "http://answered.test:" + std::to_string(server.port()) + "/";
  auto r = wait(start_fetch(get(later, 10s)));  // the client's threads are all started from here on
  ASSERT_EQ(r ? r->body : r.error(), "answered");
  const auto threads = entries("/proc/self/task");
  const auto descriptors = entries("/proc/self/fd");

  const auto started = Clock::now();
  std::vector<std::future<vl::Result<http::Response>>> flood;
  for (int i = 0; i < 100; ++i)
    flood.push_back(start_fetch(get("http://flood-" + std::to_string(i) + ".silent.test/", 200ms)));
  for (auto& f : flood) {
    r = wait(std::move(f));
    EXPECT_TRUE(!r && r.error().starts_with("Resolving timed out")) << (r ? "answered" : r.error());
  }
  EXPECT_LT(Clock::now() - started, 5s) << "the requests waited for the resolver to give up";

  r = wait(start_fetch(get(later, 10s)));
  EXPECT_EQ(r ? r->body : r.error(), "answered");

  const auto deadline = Clock::now() + 30s;
  while ((entries("/proc/self/task") > threads || entries("/proc/self/fd") > descriptors) && Clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_LE(entries("/proc/self/task"), threads);
  EXPECT_LE(entries("/proc/self/fd"), descriptors);
}
