/*
 * Holds the lazily created worker and blocking pools and starts coroutines on the worker pool.
 */
#include "platform/runtime.hpp"

#include <exception>

#include "platform/log.hpp"

namespace vl::platform::runtime {

asio::thread_pool& pool() {
  // A function-local static creates each pool once, on its first call.
  static asio::thread_pool instance(kWorkers);
  return instance;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool instance(2);
  return instance;
}

void spawn(asio::awaitable<void> task) {
  // The completion handler receives the escaped exception, if any, and logs its message.
  asio::co_spawn(pool(), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::error(log::shell_target(), "task ended by an exception: {}", ex.what());
    } catch (...) {
      log::error(log::shell_target(), "task ended by an exception");
    }
  });
}

asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vl::platform::runtime
