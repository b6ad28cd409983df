#pragma once
// A notifier that wakes every task registered at the moment of a notify_all. It keeps no permit:
// a registration made after a notify_all does not see it. Usable from any thread; waits are
// awaited in Asio coroutines.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace vl::shell::signin {

class CancelNotifier {
  struct Waiter;

 public:
  // A waiting handle; counts as a waiter from its creation until it is dropped.
  class Registration {
   public:
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

    // Completes once a notify_all came after the registration (at once when one already did).
    asio::awaitable<void> wait();
    bool notified() const;

   private:
    friend class CancelNotifier;
    Registration(CancelNotifier* owner, std::shared_ptr<Waiter> waiter) : owner_(owner), waiter_(std::move(waiter)) {}
    CancelNotifier* owner_;
    std::shared_ptr<Waiter> waiter_;
  };

  Registration register_waiter(const asio::any_io_executor& executor);
  void notify_all();

 private:
  void remove(const std::shared_ptr<Waiter>& waiter);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vl::shell::signin
