// The sign-in wait against real loopback sockets, with short limits and a recording opener that
// plays the browser.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "shell/signin/listener_slot.hpp"
#include "shell/signin/loopback_response.hpp"
#include "shell/signin/signin_wait.hpp"
#include "support/connection_flood.hpp"
#include "support/signin_run.hpp"
#include "support/tcp_table.hpp"

// Every accept4 of this process passes here, so that a test can tell that the server tried to take
// a connection while no descriptor was free, and make the server's accepts on one port slow, as
// on a busy machine.
std::atomic<int> accepts_short_of_descriptors{0};
std::atomic<std::uint16_t> slow_accepts_port{0};

extern "C" int accept4(int fd, sockaddr* __restrict addr, socklen_t* __restrict len, int flags) {
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto real = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
  if (slow_accepts_port != 0 && vl::test::local_port_of(fd) == slow_accepts_port)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int taken = real(fd, addr, len, flags);
  if (taken < 0 && errno == EMFILE) accepts_short_of_descriptors.fetch_add(1);
  return taken;
}

// The server's answer to a connection passes here too: its first send, then its shutdown. A test
// arms a moment (and the listener's port) to do something at that moment of the answer, on the
// server's own thread, before the answer goes on.
enum class AnswerMoment { None, Starts, Ends };
std::atomic<AnswerMoment> answer_moment{AnswerMoment::None};
std::atomic<std::uint16_t> answer_port{0};
std::function<void()> at_answer;  // set before the moment is armed
std::atomic<int> answer_moments_seen{0};

namespace {
void at_answer_moment(AnswerMoment moment, int fd) {
  if (answer_moment != moment || vl::test::local_port_of(fd) != answer_port) return;
  answer_moment = AnswerMoment::None;
  at_answer();
  answer_moments_seen.fetch_add(1);
}
}  // namespace

extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const auto real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
  at_answer_moment(AnswerMoment::Starts, fd);
  return real(fd, buf, len, flags);
}

extern "C" int shutdown(int fd, int how) {
  using Shutdown = int (*)(int, int);
  static const auto real = reinterpret_cast<Shutdown>(::dlsym(RTLD_NEXT, "shutdown"));
  int done = real(fd, how);
  at_answer_moment(AnswerMoment::Ends, fd);
  return done;
}

using namespace vl::shell::signin;
using vl::platform::UniqueFd;
using vl::test::callback_request;
using vl::test::connect_loopback;
using vl::test::accept_queue_length;
using vl::test::accepted_by_server;
using vl::test::good_callback;
using vl::test::local_port_of;
using vl::test::tcp_socket_inode;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string& kUrl = vl::test::kSigninUrl;
const std::string& kState = vl::test::kSigninState;
const std::string& kGrant = vl::test::kSigninGrant;

UniqueFd new_socket() { return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd = new_socket();
  return connect_loopback(fd, port) ? std::move(fd) : UniqueFd();
}

bool refuses_connections(std::uint16_t port) { return !connect_to(port); }

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// One browser visit: the request in pieces (with a pause before each later piece), then the
// whole answer.
std::string visit(std::uint16_t port, std::vector<std::string> pieces, std::chrono::milliseconds pause = 0ms) {
  const UniqueFd fd = connect_to(port);
  if (!fd) return "refused";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (!send_all(fd.get(), pieces[i])) break;
  }
  return read_to_end(fd.get());
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// True once the server has closed the connection without a word; false when it answered, or when
// the socket's 10 s read limit passed first.
bool closed_unanswered(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool still_open(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Polls the condition until it holds or the (generous) timeout passes; answers whether it held.
bool wait_until(const std::function<bool()>& condition, Clock::duration timeout = 20s) {
  for (auto until = Clock::now() + timeout; !condition();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A local peer that trickles a request head one byte at a time and never finishes it, so that no
// read limit ever cuts it off. It stops when the server answers or closes the connection, or
// gives up after `patience`.
class SlowPeer {
 public:
  SlowPeer(std::uint16_t port, std::chrono::milliseconds every, std::chrono::milliseconds patience)
      : fd_(connect_to(port)), thread_([this, every, patience] { run(every, patience); }) {}
  ~SlowPeer() {
    if (thread_.joinable()) thread_.join();
  }

  int socket() const { return fd_.get(); }

  // How it ended: "closed" (by the server, without an answer), "gave up", or the answer's status.
  std::string end() {
    if (thread_.joinable()) thread_.join();
    return end_;
  }

 private:
  void run(std::chrono::milliseconds every, std::chrono::milliseconds patience) {
    auto until = Clock::now() + patience;
    while (Clock::now() < until) {
      if (!fd_ || !send_all(fd_.get(), "G")) {
        end_ = "closed";
        return;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(every.count())) > 0) {
        std::string answer = read_to_end(fd_.get());
        end_ = answer.empty() ? "closed" : status_line(answer);
        return;
      }
    }
    end_ = "gave up";
  }

  UniqueFd fd_;
  std::string end_;
  std::thread thread_;
};

// How many descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n - 1;  // the directory's own
}

// A number the system lists in a file of /proc/sys, or -1.
long system_setting(const char* path) {
  long value = -1;
  std::ifstream(path) >> value;
  return value;
}

// The limit on open descriptors of this process.
rlim_t descriptor_limit() {
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  return now.rlim_cur;
}

// Sets the limit on open descriptors to `wanted` (or as close as the hard limit lets it) for as
// long as it lives, or until restored.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit set = saved_;
    set.rlim_cur = std::min(wanted, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &set);
  }
  ~DescriptorLimit() { restore(); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

SigninLimits short_limits() {
  SigninLimits l;
  l.deadline = 10s;
  l.read_timeout = 300ms;
  l.connection_time = 2s;
  return l;
}

struct Wait {
  std::future<vl::Result<SigninOutcome>> result;
  std::future<void> browser_done;  // ready once the browser has finished its visits
  std::shared_ptr<std::string> opened = std::make_shared<std::string>();  // the address handed over
};

// Starts a wait on the runtime; `browser` runs on a thread of its own once the opener was called.
Wait start_wait(std::string url, std::string state, SigninLimits limits, std::function<void()> browser) {
  Wait w;
  auto done = std::make_shared<std::promise<void>>();
  w.browser_done = done->get_future();
  if (!browser) done->set_value();
  SigninWaitOptions options;
  options.limits = limits;
  options.app_origin = *vl::platform::Url::parse("https://app.velmora.example");
  options.open_browser = [browser, done, opened = w.opened](const std::string& address) -> vl::Status {
    *opened = address;
    if (browser)
      std::thread([browser, done] {
        browser();
        done->set_value();
      }).detach();
    return {};
  };
  w.result = asio::co_spawn(vl::platform::runtime::pool(),
                            desktop_signin_wait(std::move(url), std::move(state), std::move(options)), asio::use_future);
  return w;
}

vl::Result<SigninOutcome> get(Wait& w) {
  if (w.result.wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "the wait did not end";
  auto r = w.result.get();
  w.browser_done.wait();
  return r;
}

class SigninLoopback : public ::testing::Test {
 protected:
  void SetUp() override { desktop_signin_cancel(); }  // an empty slot for every test
};

// A listener parked on port_ for the wait to take.
class SigninListening : public SigninLoopback {
 protected:
  void SetUp() override {
    SigninLoopback::SetUp();
    auto port = desktop_signin_listen();
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
  }

  std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(SigninLoopback, ListenParksOneListenerAndCancelClosesIt) {
  auto first = desktop_signin_listen();
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, 0);
  EXPECT_FALSE(refuses_connections(*first));

  auto second = desktop_signin_listen();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(refuses_connections(*first));  // replaced and closed
  EXPECT_FALSE(refuses_connections(*second));

  desktop_signin_cancel();
  EXPECT_TRUE(refuses_connections(*second));
  EXPECT_EQ(take_signin_listener().error(), "no pending sign-in listener");
}

// Connections wait in the listener's queue until the server takes them, and the system drops the
// connection attempts that find it full. A flood of 200 local peers fits in it, so the browser's
// own connection is never dropped behind them.
TEST_F(SigninLoopback, TheListenersQueueHoldsAFlood) {
  auto port = desktop_signin_listen();
  ASSERT_TRUE(port.has_value());
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 200; ++i) {
    UniqueFd fd = new_socket();
    timeval limit{5, 0};  // a connect that is not through by then was dropped
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!connect_loopback(fd, *port)) break;
    waiting.push_back(std::move(fd));
  }
  EXPECT_EQ(waiting.size(), 200u);
}

TEST_F(SigninLoopback, ChecksComeBeforeTheListenerIsTaken) {
  ASSERT_TRUE(desktop_signin_listen().has_value());
  // The state is checked first, even when the address is bad too; the listener stays parked.
  auto bad_state = start_wait("nope", std::string(21, 's'), short_limits(), nullptr);
  EXPECT_EQ(get(bad_state).error(), "invalid state");
  auto bad_char = start_wait(kUrl, kState + "!", short_limits(), nullptr);
  EXPECT_EQ(get(bad_char).error(), "invalid state");
  auto bad_url = start_wait("https://evil.example/", kState, short_limits(), nullptr);
  EXPECT_EQ(get(bad_url).error(), "not the app origin");
  EXPECT_TRUE(take_signin_listener().has_value());

  auto no_listener = start_wait(kUrl, kState, short_limits(), nullptr);
  EXPECT_EQ(get(no_listener).error(), "no pending sign-in listener");
}

TEST_F(SigninListening, GoodCallbackResolvesWithTheGrant) {
  std::string answer;
  auto wait = start_wait("HTTPS://app.velmora.example:443/api/v1/auth/oauth/google?desktop_req=" + vl::test::kSigninReq,
                         kState, short_limits(), [&] { answer = visit(port_, {good_callback(port_)}); });
  auto r = get(wait);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (SigninOutcome{kGrant, std::nullopt}));
  EXPECT_EQ(*wait.opened, kUrl);  // the normalised address, not the text given
  EXPECT_EQ(answer, loopback_response_text(kStatusOk, SIGNIN_DONE_PAGE));
  EXPECT_TRUE(refuses_connections(port_));

  auto second = start_wait(kUrl, kState, short_limits(), nullptr);
  EXPECT_EQ(get(second).error(), "no pending sign-in listener");
}

TEST_F(SigninListening, UselessConnectionsAreAnsweredAndTheWaitGoesOn) {
  std::vector<std::string> answers;
  auto wait = start_wait(kUrl, kState, short_limits(), [&] {
    answers.push_back(
        visit(port_, {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n"}));
    answers.push_back(visit(port_, {callback_request(port_, "state=wrong-state-0123456789&grant=" + kGrant)}));
    answers.push_back(
        visit(port_, {"GET /callback?state=" + kState + "&grant=" + kGrant + " HTTP/1.1\r\nHost: local"}));
    answers.push_back(visit(port_, {std::string(8193, 'a')}));                       // oversized head
    answers.push_back(visit(port_, {"GET /callback HTTP/1.1\r\nX: \xff\r\n\r\n"}));  // invalid UTF-8
    answers.push_back(visit(port_, {"GET /callback HTTP/1.1\r\nHost: 127"}));        // then silent
    answers.push_back(visit(port_, {callback_request(port_, "state=" + kState + "&error=expired")}));
  });
  auto r = get(wait);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (SigninOutcome{std::nullopt, "expired"}));
  ASSERT_EQ(answers.size(), 7u);
  std::vector<std::string> statuses;
  for (auto& a : answers) statuses.push_back(status_line(a));
  EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found",
                                                "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request",
                                                "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request",
                                                "HTTP/1.1 200 OK"}));
  EXPECT_EQ(answers[0], loopback_response_text(kStatusNotFound, ""));
}

TEST_F(SigninListening, EarlyCloseAndSplitHeadsKeepTheWaitGoing) {
  std::string after_close;
  auto wait = start_wait(kUrl, kState, short_limits(), [&] {
    UniqueFd fd = connect_to(port_);
    send_all(fd.get(), "GET /callback HTTP/1.1\r\n");
    fd.reset();  // hangs up before the head ends
    // The head in small packets, the terminator split across two of them.
    std::string head = good_callback(port_);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < head.size(); i += 7) pieces.push_back(head.substr(i, 7));
    pieces.back() = pieces.back().substr(0, pieces.back().size() - 1);
    pieces.push_back("\n");
    after_close = visit(port_, pieces, 5ms);
  });
  auto r = get(wait);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->grant, kGrant);
  EXPECT_EQ(status_line(after_close), "HTTP/1.1 200 OK");
}

TEST_F(SigninListening, ATricklingPeerIsCutOffByTheConnectionTimeLimit) {
  SigninLimits limits = short_limits();
  limits.connection_time = 500ms;
  limits.read_timeout = 10s;  // only the connection's time limit can end it before it gives up
  std::string trickled;
  auto wait = start_wait(kUrl, kState, limits, [&] {
    trickled = SlowPeer(port_, 100ms, 8000ms).end();
    visit(port_, {good_callback(port_)});
  });
  auto r = get(wait);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(trickled, "HTTP/1.1 400 Bad Request");
}

TEST_F(SigninListening, TimeoutEndsTheWaitAndClosesThePort) {
  SigninLimits limits = short_limits();
  limits.deadline = 200ms;
  auto wait = start_wait(kUrl, kState, limits, nullptr);
  EXPECT_EQ(get(wait).error(), "timed out waiting for the browser");
  EXPECT_TRUE(refuses_connections(port_));
}

TEST_F(SigninListening, ACallbackStillBeingReadAtTheDeadlineIsClosedUnanswered) {
  SigninLimits limits = short_limits();
  limits.deadline = 2s;
  limits.read_timeout = 30s;  // only the deadline ends the connection
  limits.connection_time = 30s;
  bool accepted = false;
  bool closed = false;
  auto wait = start_wait(kUrl, kState, limits, [&] {
    const UniqueFd fd = connect_to(port_);
    send_all(fd.get(), good_callback(port_).substr(0, 10));  // the rest never comes
    accepted = wait_until([&] { return accepted_by_server(port_, fd.get()); });
    closed = closed_unanswered(fd.get());
  });
  EXPECT_EQ(get(wait).error(), "timed out waiting for the browser");
  EXPECT_TRUE(accepted) << "the callback was never being read";
  EXPECT_TRUE(closed);
  EXPECT_TRUE(refuses_connections(port_));
}

TEST_F(SigninListening, CancelEndsTheWaitAndClosesThePort) {
  SigninLimits limits = short_limits();
  limits.read_timeout = 30s;  // only the cancel ends the connection
  limits.connection_time = 30s;
  std::promise<bool> reading;
  bool cut_off = false;
  auto wait = start_wait(kUrl, kState, limits, [&] {
    const UniqueFd fd = connect_to(port_);
    send_all(fd.get(), "GET /callback HTTP/1.1\r\n");  // a connection in the middle of its head
    reading.set_value(wait_until([&] { return accepted_by_server(port_, fd.get()); }));
    cut_off = closed_unanswered(fd.get());
  });
  EXPECT_TRUE(reading.get_future().get()) << "the connection was never being read";
  desktop_signin_cancel();
  EXPECT_EQ(get(wait).error(), "sign-in cancelled");
  EXPECT_TRUE(cut_off);
  EXPECT_TRUE(refuses_connections(port_));
}

// Once the success answer is being sent, the browser shows the user that the sign-in is done: a
// cancel that comes as the answer starts, or once it has been sent, cannot undo it, nor can the
// deadline passing meanwhile.
TEST_F(SigninLoopback, WhatComesAfterTheSuccessAnswerStartsKeepsTheGrant) {
  enum class Then { Cancel, Deadline };
  struct Case {
    const char* name;
    AnswerMoment moment;
    Then then;
  };
  const Case cases[] = {
      {"a cancel as the answer starts", AnswerMoment::Starts, Then::Cancel},
      {"a cancel once it was sent", AnswerMoment::Ends, Then::Cancel},
      {"the deadline as the answer starts", AnswerMoment::Starts, Then::Deadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = desktop_signin_listen();
    ASSERT_TRUE(port.has_value());
    std::uint16_t p = *port;
    SigninLimits limits = short_limits();
    limits.deadline = c.then == Then::Deadline ? 2s : 10s;
    auto browser_started = std::make_shared<std::atomic<Clock::time_point>>();
    if (c.then == Then::Cancel) {
      at_answer = [] { desktop_signin_cancel(); };
    } else {
      // The server stays in the middle of its answer until the deadline is past: the wait set it
      // once the browser was opened.
      at_answer = [browser_started, deadline = limits.deadline] {
        std::this_thread::sleep_until(browser_started->load() + deadline + 500ms);
      };
    }
    answer_port = p;
    answer_moment = c.moment;
    const int seen_before = answer_moments_seen;
    std::string answer;
    auto wait = start_wait(kUrl, kState, limits, [&, p, browser_started] {
      browser_started->store(Clock::now());
      answer = visit(p, {good_callback(p)});
    });
    auto r = get(wait);
    answer_moment = AnswerMoment::None;
    EXPECT_EQ(answer_moments_seen, seen_before + 1) << "the moment never came";
    EXPECT_EQ(answer, loopback_response_text(kStatusOk, SIGNIN_DONE_PAGE));
    EXPECT_EQ(r.has_value() ? *r->grant : r.error(), kGrant);
    EXPECT_TRUE(refuses_connections(p));
  }
}

TEST_F(SigninLoopback, ACancelBeforeAnyWaitDoesNotCancelALaterOne) {
  desktop_signin_cancel();
  auto port = desktop_signin_listen();
  ASSERT_TRUE(port.has_value());
  std::uint16_t p = *port;
  auto wait = start_wait(kUrl, kState, short_limits(), [p] { visit(p, {good_callback(p)}); });
  EXPECT_TRUE(get(wait).has_value());
}

TEST_F(SigninListening, ABrowserThatCannotBeOpenedClosesTheListener) {
  SigninWaitOptions options;
  options.app_origin = *vl::platform::Url::parse("https://app.velmora.example");
  options.open_browser = [](const std::string&) -> vl::Status { return vl::fail("no handler"); };
  auto wait = asio::co_spawn(vl::platform::runtime::pool(), desktop_signin_wait(kUrl, kState, options), asio::use_future);
  ASSERT_EQ(wait.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(wait.get().error(), "could not open the browser: no handler");
  EXPECT_TRUE(refuses_connections(port_));
}

// Ten local peers, each trickling its head a byte at a time, are read side by side with the
// browser: they neither hold back its callback nor keep the wait alive past its deadline, and
// whatever of them is still in flight when the wait ends is closed without an answer.
TEST_F(SigninLoopback, SlowLocalPeersNeitherHoldBackTheCallbackNorOutlastTheDeadline) {
  struct Case {
    const char* name;
    bool browser_calls_back;
    std::chrono::milliseconds deadline;
    std::optional<std::string> grant;  // else the wait times out
  };
  const Case cases[] = {
      {"slow peers and the callback", true, 30s, kGrant},
      {"slow peers alone", false, 5s, std::nullopt},  // time to see them all read on a busy machine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = desktop_signin_listen();
    ASSERT_TRUE(port.has_value());
    std::uint16_t p = *port;
    SigninLimits limits = short_limits();
    limits.deadline = c.deadline;
    limits.read_timeout = 10s;  // only the callback or the deadline ends a peer
    limits.connection_time = 60s;
    std::vector<std::string> peer_ends;
    std::string answer;
    bool all_read = false;
    auto wait = start_wait(kUrl, kState, limits, [&, p] {
      // A byte every 100 ms; a peer that is still connected after 8 s gave up waiting for the end.
      std::vector<std::unique_ptr<SlowPeer>> peers;
      for (int i = 0; i < 10; ++i) peers.push_back(std::make_unique<SlowPeer>(p, 100ms, 8000ms));
      all_read = wait_until([&] {
        return std::ranges::all_of(peers, [p](auto& peer) { return accepted_by_server(p, peer->socket()); });
      });
      if (c.browser_calls_back) answer = visit(p, {good_callback(p)});
      for (auto& peer : peers) peer_ends.push_back(peer->end());
    });
    auto r = get(wait);
    EXPECT_TRUE(all_read) << "the peers were not all being read";
    if (c.grant) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->grant, c.grant);
      EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    } else {
      EXPECT_EQ(r.error(), "timed out waiting for the browser");
    }
    EXPECT_EQ(peer_ends, std::vector<std::string>(10, "closed"));
    EXPECT_TRUE(refuses_connections(p));
  }
}

// With every place taken, a new connection takes the place of the one that has waited longest
// without a whole request head, once that one has had its grace; the newer one keeps its place.
TEST_F(SigninListening, AFullServerMakesRoomByClosingTheLongestSilentConnection) {
  SigninLimits limits = short_limits();
  limits.max_connections = 2;
  limits.head_grace = 1s;
  limits.read_timeout = 30s;  // no place comes free by a time limit
  limits.connection_time = 30s;
  limits.deadline = 60s;
  bool both_read = false;
  bool oldest_closed = false;
  Clock::duration oldest_kept{};
  bool newer_kept = false;
  std::string answer;
  auto wait = start_wait(kUrl, kState, limits, [&] {
    auto connected = Clock::now();
    const UniqueFd oldest = connect_to(port_);  // says nothing
    bool oldest_read = wait_until([&] { return accepted_by_server(port_, oldest.get()); });
    const UniqueFd newer = connect_to(port_);
    send_all(newer.get(), "GET /callback HTTP/1.1\r\n");  // a head it never finishes
    both_read = oldest_read && wait_until([&] { return accepted_by_server(port_, newer.get()); });
    // The browser's request follows once the places are seen, within its own grace: a callback
    // ends the serve and closes every connection.
    const UniqueFd browser = connect_to(port_);
    oldest_closed = closed_unanswered(oldest.get());
    oldest_kept = Clock::now() - connected;
    newer_kept = still_open(newer.get());
    send_all(browser.get(), good_callback(port_));
    answer = read_to_end(browser.get());
  });
  auto r = get(wait);
  ASSERT_TRUE(both_read) << "the server did not take both places";
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->grant, kGrant);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(oldest_closed);
  EXPECT_GE(oldest_kept, limits.head_grace);
  EXPECT_TRUE(newer_kept);
}

TEST_F(SigninListening, ReconnectingPeersDoNotOutlastTheDeadline) {
  SigninLimits limits = short_limits();
  limits.deadline = 300ms;
  std::atomic<bool> stop{false};
  auto started = Clock::now();
  auto wait = start_wait(kUrl, kState, limits, [&] {
    // Four peers that keep connecting, each taking 100 ms to send its head, so that the queue is
    // never empty.
    std::vector<std::thread> peers;
    for (int i = 0; i < 4; ++i)
      peers.emplace_back([&] {
        auto until = Clock::now() + 30s;
        while (!stop && Clock::now() < until) {
          if (visit(port_, {"GET /x HTTP/1.1\r\n", "\r\n"}, 100ms) == "refused") break;
        }
      });
    for (auto& t : peers) t.join();
  });
  ASSERT_EQ(wait.result.wait_for(20s), std::future_status::ready);
  auto elapsed = Clock::now() - started;
  stop = true;
  EXPECT_EQ(get(wait).error(), "timed out waiting for the browser");
  EXPECT_LT(elapsed, 10s);  // the peers alone would have gone on for 30 s
}

TEST_F(SigninListening, ACancelWhileTheBrowserOpensEndsTheWait) {
  SigninWaitOptions options;
  options.app_origin = *vl::platform::Url::parse("https://app.velmora.example");
  options.open_browser = [](const std::string&) -> vl::Status {
    desktop_signin_cancel();  // the listener is taken already: only the wait is left to end
    return {};
  };
  auto wait = asio::co_spawn(vl::platform::runtime::pool(), desktop_signin_wait(kUrl, kState, options), asio::use_future);
  ASSERT_EQ(wait.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(wait.get().error(), "sign-in cancelled");
  EXPECT_TRUE(refuses_connections(port_));
}

// Every socket of the process: the listener, the test's own connection and the one the server
// accepted from it must all be close-on-exec, or the browser launched next would inherit them.
TEST_F(SigninListening, NoConnectionLeaksIntoLaunchedPrograms) {
  std::optional<unsigned long> listener, accepted;
  std::vector<unsigned long> sockets;  // inodes
  std::vector<int> inheritable;
  SigninLimits limits = short_limits();
  limits.read_timeout = limits.connection_time;  // the look at every socket may take a while
  auto wait = start_wait(kUrl, kState, limits, [&] {
    std::string head = good_callback(port_);
    const UniqueFd fd = connect_to(port_);
    send_all(fd.get(), head.substr(0, 10));
    listener = tcp_socket_inode(port_, 0);
    wait_until([&] {
      accepted = tcp_socket_inode(port_, local_port_of(fd.get()));
      return accepted && *accepted != 0;
    });
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(dir)) {
        int n = std::atoi(e->d_name);
        struct stat st;
        if (e->d_name[0] == '.' || n == ::dirfd(dir) || ::fstat(n, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockets.push_back(st.st_ino);
        if (!(::fcntl(n, F_GETFD) & FD_CLOEXEC)) inheritable.push_back(n);
      }
      ::closedir(dir);
    }
    send_all(fd.get(), head.substr(10));
    read_to_end(fd.get());
  });
  ASSERT_TRUE(get(wait).has_value());
  ASSERT_TRUE(listener && accepted && *accepted != 0) << "the connection was never accepted";
  EXPECT_NE(std::ranges::find(sockets, *listener), sockets.end());
  EXPECT_NE(std::ranges::find(sockets, *accepted), sockets.end());
  EXPECT_EQ(inheritable, std::vector<int>{});
}

// Running short of descriptors is passing: the connection stays queued and is taken once
// descriptors are free again.
TEST_F(SigninListening, AnAcceptShortOfDescriptorsIsRetried) {
  std::string answer;
  bool tried_while_short = false;
  bool answered_while_short = true;
  auto wait = start_wait(kUrl, kState, short_limits(), [&] {
    const UniqueFd fd = new_socket();  // made before descriptors run out, connected after
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    const int lowest_free = UniqueFd(::dup(0)).get();  // the number the next descriptor would take
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);  // no new descriptor from here on
    const int tries_before = accepts_short_of_descriptors;
    ::setrlimit(RLIMIT_NOFILE, &none);
    if (connect_loopback(fd, port_)) {
      send_all(fd.get(), good_callback(port_));
      // Twice: the server went on after its first failed try.
      tried_while_short = wait_until([&] { return accepts_short_of_descriptors >= tries_before + 2; });
      answered_while_short = !still_open(fd.get());
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    answer = read_to_end(fd.get());
  });
  auto r = get(wait);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(tried_while_short) << "the server never tried to take the connection while short";
  EXPECT_FALSE(answered_while_short) << "the server took the connection without a free descriptor";
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
}

// Far more local peers than the server has places, each connecting again as soon as it is closed,
// saying nothing or trickling a head it never finishes. The browser's callback is still answered
// long before any place would come free by its time limit, and without a callback the wait still
// ends at its deadline, or at a cancel.
TEST_F(SigninLoopback, AFloodOfLocalPeersCannotDenyTheSignin) {
  enum class Then { Callback, Nothing, Cancel };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> trickle_every;
    Then then;
  };
  const Case cases[] = {
      {"silent peers, then the callback", std::nullopt, Then::Callback},
      {"trickling peers, then the callback", 100ms, Then::Callback},
      {"trickling peers and no callback", 100ms, Then::Nothing},
      {"silent peers, then a cancel", std::nullopt, Then::Cancel},
  };
  const std::size_t kPeers = 3 * SigninLimits{}.max_connections;
  // A descriptor for each peer and each place, and the rest.
  DescriptorLimit room(std::max<rlim_t>(descriptor_limit(), 4 * kPeers));
  if (descriptor_limit() < 2 * kPeers) GTEST_SKIP() << "only " << descriptor_limit() << " descriptors may be open here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = desktop_signin_listen();
    ASSERT_TRUE(port.has_value());
    std::uint16_t p = *port;
    SigninLimits limits;  // the real places and grace
    limits.read_timeout = 30s;  // no place comes free by a time limit
    limits.connection_time = 30s;
    limits.deadline = c.then == Then::Nothing ? 3s : 60s;
    bool flood_on = false;
    std::string answer;
    Clock::duration browser_took{};
    std::atomic<bool> over{false};
    auto started = Clock::now();
    auto wait = start_wait(kUrl, kState, limits, [&, p] {
      vl::test::ConnectionFlood flood(p, kPeers, c.trickle_every);
      // In full swing once the server has closed as many connections as there are peers.
      flood_on = wait_until([&] { return flood.ended() >= kPeers; });
      if (c.then == Then::Callback) {
        auto sent = Clock::now();
        answer = visit(p, {good_callback(p)});
        browser_took = Clock::now() - sent;
      } else if (c.then == Then::Cancel) {
        desktop_signin_cancel();
      }
      wait_until([&] { return over.load(); }, 120s);  // the flood goes on until the wait has ended
    });
    bool ended = wait.result.wait_for(120s) == std::future_status::ready;
    auto took = Clock::now() - started;
    over = true;
    ASSERT_TRUE(ended) << "the wait did not end";
    auto r = get(wait);
    EXPECT_TRUE(flood_on) << "the flood never got going";
    switch (c.then) {
      case Then::Callback:
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->grant, kGrant);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
        EXPECT_LT(browser_took, limits.connection_time / 3);
        break;
      case Then::Nothing:
        EXPECT_EQ(r.error(), "timed out waiting for the browser");
        EXPECT_LT(took, limits.deadline + 10s);
        break;
      case Then::Cancel:
        EXPECT_EQ(r.error(), "sign-in cancelled");
        break;
    }
    EXPECT_TRUE(refuses_connections(p));
  }
}

// A deep flood: thousands of local peers that connect, say nothing and connect again as soon as
// they are closed, held in the listener's queue, and the browser's callback queued behind them
// all. The server takes connections in fast enough that the browser is answered within 2 s, and
// once the wait is over every descriptor it took is closed again.
TEST_F(SigninLoopback, TheCallbackBehindADeepFloodIsAnsweredWithinTwoSeconds) {
  constexpr std::size_t kDeepest = 3000;
  // The listener queues as deep as the system lets it (SOMAXCONN, cut to net.core.somaxconn).
  const long queue_room = std::min<long>(SOMAXCONN, system_setting("/proc/sys/net/core/somaxconn"));
  if (queue_room < static_cast<long>(kDeepest))
    GTEST_SKIP() << "a listener's queue holds only " << queue_room << " connections here (net.core.somaxconn)";
  // A descriptor for each peer, and room for the server's places and the rest of the process.
  DescriptorLimit room(std::max<rlim_t>(descriptor_limit(), 2 * kDeepest + 1024));
  if (descriptor_limit() < kDeepest + 1024)
    GTEST_SKIP() << "only " << descriptor_limit() << " descriptors may be open here (RLIMIT_NOFILE)";
  const std::size_t places = SigninLimits{}.max_connections;
  {
    // The runtime makes its own descriptors (its reactor's) on first use: before the count.
    asio::ip::tcp::acceptor first_use(vl::platform::runtime::pool(), {asio::ip::address_v4::loopback(), 0});
  }

  for (std::size_t peers : {std::size_t{200}, std::size_t{1000}, kDeepest}) {
    SCOPED_TRACE(std::to_string(peers) + " peers");
    const std::size_t descriptors_before = open_descriptors();
    auto port = desktop_signin_listen();
    ASSERT_TRUE(port.has_value());
    std::uint16_t p = *port;
    SigninLimits limits;  // the real places and grace
    limits.read_timeout = 30s;  // no place comes free by a time limit
    limits.connection_time = 30s;
    limits.deadline = 60s;
    bool flood_on = false;
    std::size_t queued = 0;
    std::string answer;
    Clock::duration browser_took{};
    std::atomic<bool> over{false};
    auto wait = start_wait(kUrl, kState, limits, [&, p] {
      vl::test::ConnectionFlood flood(p, peers, std::nullopt);
      // In full swing once every peer is connected and the queue holds those the server has no
      // place for, all but the few that are connecting again.
      flood_on = wait_until([&] {
        queued = accept_queue_length(p).value_or(0);
        const std::size_t few = peers / 20;
        return vl::test::connections_to(p) + few >= peers && queued + places + few >= peers;
      }, 60s);
      auto sent = Clock::now();
      answer = visit(p, {good_callback(p)});
      browser_took = Clock::now() - sent;
      wait_until([&] { return over.load(); }, 120s);  // the flood goes on until the wait has ended
    });
    bool ended = wait.result.wait_for(120s) == std::future_status::ready;
    over = true;
    ASSERT_TRUE(ended) << "the wait did not end";
    auto r = get(wait);
    EXPECT_TRUE(flood_on) << "the flood never filled the queue (" << queued << " queued)";
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->grant, kGrant);
    EXPECT_LT(browser_took, 2s);
    std::cout << peers << " peers (" << queued << " queued): the browser was answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(browser_took).count() << " ms\n";
    EXPECT_TRUE(wait_until([&] { return open_descriptors() == descriptors_before; }, 10s))
        << open_descriptors() << " descriptors open, " << descriptors_before << " before";
    EXPECT_TRUE(refuses_connections(p));
  }
}

// A server that takes connections more slowly than their graces run out, as on a busy machine,
// still reads the connections it has taken: the browser's callback, taken in the middle of a flood
// of silent peers, is answered, not closed unread as if it had been silent.
TEST_F(SigninListening, AServerSlowerThanTheGracesStillReadsWhatItTook) {
  SigninLimits limits = short_limits();
  limits.max_connections = 16;  // taking one takes 5 ms: all 16 places pass their 50 ms grace meanwhile
  limits.read_timeout = 30s;    // no place comes free by a time limit
  limits.connection_time = 30s;
  constexpr std::size_t kPeers = 100;
  bool flood_on = false;
  std::string answer;
  std::atomic<bool> over{false};
  auto wait = start_wait(kUrl, kState, limits, [&] {
    vl::test::ConnectionFlood flood(port_, kPeers, std::nullopt);
    flood_on = wait_until([&] { return flood.ended() >= kPeers; });
    slow_accepts_port = port_;
    answer = visit(port_, {good_callback(port_)});
    slow_accepts_port = 0;
    wait_until([&] { return over.load(); }, 60s);  // the flood goes on until the wait has ended
  });
  bool ended = wait.result.wait_for(60s) == std::future_status::ready;
  over = true;
  ASSERT_TRUE(ended) << "the wait did not end";
  auto r = get(wait);
  EXPECT_TRUE(flood_on) << "the flood never got going";
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(r.has_value() ? *r->grant : r.error(), kGrant);
}

// The server never holds more connections than a quarter of the descriptors the process may open,
// so that a flood leaves the rest of the program its own.
TEST_F(SigninLoopback, TheServerHoldsAQuarterOfTheDescriptorsAtMost) {
  constexpr rlim_t kLimit = 256;  // room for 64 connections, fewer than the places the limits give
  ASSERT_LT(open_descriptors() + 32, kLimit) << "the test itself holds too many descriptors";
  constexpr std::size_t kPeers = 200;
  auto port = desktop_signin_listen();
  ASSERT_TRUE(port.has_value());
  std::uint16_t p = *port;
  SigninLimits limits;
  limits.read_timeout = 30s;  // no place comes free by a time limit
  limits.connection_time = 30s;
  limits.deadline = 60s;
  auto lowered = std::make_shared<DescriptorLimit>(kLimit);
  bool serving = false;
  bool settled = false;
  std::size_t held = 0;
  std::string answer;
  auto wait = start_wait(kUrl, kState, limits, [&, p] {
    std::vector<UniqueFd> peers;
    peers.push_back(connect_to(p));
    // Once the server has taken a connection it has counted its places: the peers may have their
    // descriptors again.
    serving = wait_until([&] { return accepted_by_server(p, peers[0].get()); });
    lowered->restore();
    while (peers.size() < kPeers) peers.push_back(connect_to(p));  // silent, and never again
    // With every place taken, each new connection takes the place of an older one, until the
    // queue is empty and the server holds the newest.
    settled = wait_until([&] { return accept_queue_length(p) == 0u && vl::test::held_by_server(p) <= kLimit / 4; });
    held = vl::test::held_by_server(p);
    answer = visit(p, {good_callback(p)});
  });
  auto r = get(wait);
  lowered.reset();
  EXPECT_TRUE(serving) << "the server never took a connection";
  EXPECT_TRUE(settled) << "the server holds " << held << " connections";
  EXPECT_EQ(held, kLimit / 4);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(r.has_value());
}
