// The async runtime keeps answering while the network hangs: with more update checks waiting on
// a silent feed than the runtime has workers, a command's task, a desktop sign-in and a timer
// still end at once. Real sockets throughout.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <iostream>
#include <vector>

#include "lib/commands.hpp"
#include "platform/runtime.hpp"
#include "platform/updater/updater.hpp"
#include "support/signin_run.hpp"
#include "support/silent_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace updater = vl::platform::updater;

// How long a check waits on the silent feed before it gives up.
constexpr auto kHang = 8s;
// "At once" for a test on a shared, loaded machine: far below kHang.
constexpr auto kPrompt = 3s;
constexpr std::size_t kHangingChecks = 2 * vl::platform::runtime::kWorkers;

// Any valid minisign public key: no signature is ever checked here.
constexpr const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzZBQUUyMkU3QjA2MTZCMApSV1N3RmdaN0x1S3Fkbk5tS1JGVHJxWVRZ"
    "QnB5MVdpQnM2djE1RWNSWUt5RFJxTXZvTVhLaFBUcQo=";

updater::Updater checker_of(std::uint16_t feed_port) {
  updater::Settings s;
  s.pubkey = kPubkey;
  s.current_version = vl::platform::SemVer::parse("1.0.0").value();
  s.install_path = "/opt/velmora/velmora-desktop";
  s.check_timeout = kHang;
  updater::Builder builder(std::move(s));
  EXPECT_TRUE(builder.set_endpoints({"https://127.0.0.1:" + std::to_string(feed_port) + "/linux-x86_64/1.0.0"}));
  return builder.build().value();
}

// The time from start until the future is ready (at most kHang later), reported as a figure.
template <typename T>
Clock::duration ready_after(std::future<T>& f, Clock::time_point start, const char* what) {
  f.wait_for(kHang);
  const auto took = Clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  ::testing::Test::RecordProperty(what, std::to_string(ms) + " ms");
  std::cout << "  " << what << ": " << ms << " ms\n";
  return took;
}

}  // namespace

TEST(RuntimeUnderHangingChecks, CommandTasksSignInAndTimersStillRun) {
  vl::test::SilentPeer feed;
  const updater::Updater checker = checker_of(feed.port());
  std::vector<std::future<vl::Result<std::optional<updater::Update>>>> checks;
  const auto checks_started = Clock::now();
  for (std::size_t i = 0; i < kHangingChecks; ++i)
    checks.push_back(asio::co_spawn(vl::platform::runtime::pool(), checker.check(), asio::use_future));
  EXPECT_EQ(feed.wait_for_connections(kHangingChecks, 5000), kHangingChecks) << "every check waits on the feed";

  // A command's task: the dispatcher runs retry_connect as a task of its own.
  vl::CommandBodies bodies;
  bodies.retry_connect = [](vl::platform::AppHandle) -> asio::awaitable<bool> { co_return true; };
  auto answered = std::make_shared<std::promise<vl::platform::Responder::Answer>>();
  auto answer = answered->get_future();
  vl::platform::CommandCall call{"retry_connect", nullptr, false, "capturePanel",
                                 "vlapp://app.invalid/capture-panel.html",
                                 vl::platform::Responder([answered](auto a) { answered->set_value(std::move(a)); })};
  auto start = Clock::now();
  ASSERT_TRUE(vl::dispatch_command(bodies, vl::platform::AppHandle{nullptr}, call));
  EXPECT_LT(ready_after(answer, start, "command task"), kPrompt);
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get().value().dump(), "true");

  // A desktop sign-in: the listen, the wait and the browser's callback.
  start = Clock::now();
  auto signin = vl::test::start_signin();
  EXPECT_LT(ready_after(signin, start, "sign-in"), kPrompt);
  ASSERT_EQ(signin.wait_for(0s), std::future_status::ready);
  auto outcome = signin.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->grant, vl::test::kSigninGrant);

  // A timer of 100 ms.
  start = Clock::now();
  auto timer = asio::co_spawn(vl::platform::runtime::pool(), vl::platform::runtime::sleep(100ms), asio::use_future);
  const auto slept = ready_after(timer, start, "100 ms timer");
  EXPECT_GE(slept, 100ms);
  EXPECT_LT(slept, kPrompt);

  // The checks were waiting all along, and give up on their own timeout.
  for (auto& check : checks) {
    ASSERT_EQ(check.wait_for(kHang + 10s), std::future_status::ready);
    auto checked = check.get();
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().starts_with("could not reach the update feed: ")) << checked.error();
  }
  EXPECT_GE(Clock::now() - checks_started, kHang);
}
