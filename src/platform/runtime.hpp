#pragma once
// The async runtime: a small Asio thread pool running C++20 coroutines. Tasks reach GTK only
// through main_thread::post.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace vl::platform::runtime {

// The process-wide pool, started on first use.
asio::thread_pool& pool();

// Spawns a detached task on the pool. Exceptions never leave a task: one that escapes is
// logged and dropped.
void spawn(asio::awaitable<void> task);

// Suspends the calling task for d.
asio::awaitable<void> sleep(std::chrono::steady_clock::duration d);

}  // namespace vl::platform::runtime
