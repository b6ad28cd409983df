#include "shell/signin/cancel_notifier.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace vl::shell::signin {

struct CancelNotifier::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : channel(ex, 1) {}
  // Carries a flag beside the error code: this Asio release cannot build a channel of a lone
  // error code.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel;
  std::atomic<bool> notified{false};
};

CancelNotifier::Registration CancelNotifier::register_waiter(const asio::any_io_executor& executor) {
  auto waiter = std::make_shared<Waiter>(executor);
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
  return Registration(this, std::move(waiter));
}

void CancelNotifier::notify_all() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiters_);
  }
  for (auto& w : woken) {
    w->notified = true;
    w->channel.try_send(asio::error_code(), true);
  }
}

void CancelNotifier::remove(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  std::erase(waiters_, waiter);
}

CancelNotifier::Registration::~Registration() {
  if (waiter_) owner_->remove(waiter_);
}

bool CancelNotifier::Registration::notified() const { return waiter_->notified; }

asio::awaitable<void> CancelNotifier::Registration::wait() {
  // Keeps the waiter alive for the whole wait, whatever happens to the registration.
  std::shared_ptr<Waiter> waiter = waiter_;
  asio::error_code ec;
  // A receive that is cancelled (the other side of a race won) ends the wait as well.
  co_await waiter->channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace vl::shell::signin
