#pragma once
// Lets a task on the async runtime run a function on the GTK main thread and await its result.
#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>

#include "platform/main_thread.hpp"

namespace vl::shell::window {

template <class T>
asio::awaitable<T> call_on_main_thread(std::function<T()> fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [fn = std::move(fn)](auto handler) mutable {
        // main_thread::post takes a copyable function; the completion handler is move-only.
        auto boxed = std::make_shared<decltype(handler)>(std::move(handler));
        platform::main_thread::post([fn = std::move(fn), boxed] {
          auto ex = asio::get_associated_executor(*boxed);
          asio::post(ex, [boxed, result = fn()]() mutable { std::move(*boxed)(std::move(result)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace vl::shell::window
