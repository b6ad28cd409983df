// The keyring work runs off the calling thread, one call at a time and in the order of the calls,
// whatever order their tasks are awaited in; a call answers within its bound even when its work
// never returns.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"
#include "shell/native/keyring_calls.hpp"

namespace {

using namespace std::chrono_literals;
using vl::shell::native::EntryStore;
using vl::shell::native::KEYRING_TIMEOUT;
using vl::shell::native::KEYRING_TIMEOUT_TEXT;
using vl::shell::native::with_keyring;

// Work that ignores its cancel (a request stuck where no cancel reaches) still gives the call its
// answer at the bound: the deadline answers, not the work.
TEST(KeyringCalls, WorkThatNeverReturnsIsAnsweredAtTheBound) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto start = std::chrono::steady_clock::now();
  auto stuck = asio::co_spawn(vl::platform::runtime::pool(), with_keyring<void>([released](EntryStore&) {
                                released.wait();
                                return vl::Status();
                              }),
                              asio::use_future);
  const auto ready = stuck.wait_for(KEYRING_TIMEOUT + 5s);
  release.set_value();  // whatever the outcome, the blocking pool gets its thread back
  ASSERT_EQ(ready, std::future_status::ready) << "no answer at the bound";
  EXPECT_GE(std::chrono::steady_clock::now() - start, KEYRING_TIMEOUT);
  EXPECT_EQ(stuck.get(), vl::Status(vl::fail(std::string(KEYRING_TIMEOUT_TEXT))));
}

TEST(KeyringCalls, RunOneAtATimeInTheOrderOfTheCalls) {
  std::mutex guard;
  std::vector<std::string> seen;
  int running = 0, most_at_once = 0;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(guard);
    seen.push_back(what);
  };
  auto enter = [&] {
    std::lock_guard lock(guard);
    most_at_once = std::max(most_at_once, ++running);
  };
  auto leave = [&] {
    std::lock_guard lock(guard);
    --running;
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto caller = std::this_thread::get_id();

  auto first = with_keyring<std::string>([&](EntryStore&) -> vl::Result<std::string> {
    enter();
    released.wait();
    note(std::this_thread::get_id() == caller ? "first on the calling thread" : "first");
    leave();
    return "one";
  });
  std::vector<asio::awaitable<vl::Status>> rest;
  for (const char* name : {"second", "third", "fourth"})
    rest.push_back(with_keyring<void>([&, name](EntryStore&) -> vl::Status {
      enter();
      std::this_thread::sleep_for(5ms);
      note(name);
      leave();
      return {};
    }));

  // Awaited last to first: the order is the calls', not the awaits'.
  std::vector<std::future<vl::Status>> answers;
  for (auto it = rest.rbegin(); it != rest.rend(); ++it)
    answers.push_back(asio::co_spawn(vl::platform::runtime::pool(), std::move(*it), asio::use_future));
  auto one = asio::co_spawn(vl::platform::runtime::pool(), std::move(first), asio::use_future);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(guard);
    EXPECT_TRUE(seen.empty()) << "nothing passes the call that holds the keyring";
  }
  release.set_value();

  ASSERT_EQ(one.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(one.get(), vl::Result<std::string>("one"));
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_EQ(most_at_once, 1);
}

}  // namespace
