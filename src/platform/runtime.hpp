#pragma once
// The async runtime: a small Asio thread pool running C++20 coroutines. Its workers never block:
// a task waits only in co_await (timers, sockets, the HTTP client, the main thread's answer).
// Work that has to block runs on the separate blocking pool (run_blocking). Tasks reach GTK only
// through the main thread (on_main_thread, main_thread::post).
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/main_thread.hpp"

namespace vl::platform::runtime {

// The process-wide pool of kWorkers threads, started on first use.
inline constexpr std::size_t kWorkers = 4;
asio::thread_pool& pool();

// The pool for blocking work, started on first use.
asio::thread_pool& blocking_pool();

// Spawns a detached task on the pool. Exceptions never leave a task: one that escapes is
// logged and dropped.
void spawn(asio::awaitable<void> task);

// Suspends the calling task for d.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);

// Runs fn on the blocking pool; the calling task resumes with its result on its own executor.
//
// GCC 12 destroys the captures of a lambda that is a temporary of a co_await expression twice:
// name such a lambda (here, and in callers passing one by value) before awaiting it.
template <typename Fn, typename T = std::invoke_result_t<Fn&>>
asio::awaitable<T> run_blocking(Fn fn) {
  auto work = [fn = std::move(fn)]() mutable -> asio::awaitable<T> { co_return fn(); };
  T answer = co_await asio::co_spawn(blocking_pool(), std::move(work), asio::use_awaitable);
  co_return answer;
}

// Runs fn on the main thread; the calling task resumes with its result on its own executor.
// The task holds no worker meanwhile.
template <typename Fn, typename T = std::invoke_result_t<Fn&>>
asio::awaitable<T> on_main_thread(Fn fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [](auto handler, Fn fn) {
        using Handler = decltype(handler);
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        auto resume = std::make_shared<Handler>(std::move(handler));
        main_thread::post([fn = std::move(fn), work = std::move(work), resume]() mutable {
          auto answer = fn();
          asio::post(work.get_executor(), [resume, answer = std::move(answer)]() mutable {
            std::move (*resume)(std::move(answer));
          });
          work.reset();
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace vl::platform::runtime
