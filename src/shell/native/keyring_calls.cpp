#include "shell/native/keyring_calls.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>

#include "platform/gobject_ptr.hpp"
#include "platform/runtime.hpp"
#include "shell/native/keyring_store.hpp"

namespace vl::shell::native {
namespace {

using Strand = asio::strand<asio::thread_pool::executor_type>;

// One keyring call at a time, in the order they were queued: a strand of the blocking pool.
Strand& keyring_strand() {
  static Strand strand = asio::make_strand(platform::runtime::blocking_pool());
  return strand;
}

// One call: its deadline (on a strand of its own, as the call's work and its end run elsewhere),
// what cancels its requests, and where its answer waits for the task.
template <class T>
struct Job {
  platform::GObjectPtr<GCancellable> stop{g_cancellable_new()};
  asio::steady_timer deadline{asio::make_strand(platform::runtime::pool()), KEYRING_TIMEOUT};
  asio::experimental::concurrent_channel<void(asio::error_code, Result<T>)> answer{platform::runtime::pool(), 1};
};

template <class T>
asio::awaitable<Result<T>> answer_of(std::shared_ptr<Job<T>> job) {
  asio::error_code ec;
  Result<T> answer = co_await job->answer.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec.message());  // the channel is never closed: not reached
  co_return answer;
}

}  // namespace

// Not a coroutine: the work is queued now, when called, and only its answer is awaited.
template <class T>
asio::awaitable<Result<T>> with_keyring(std::function<Result<T>(EntryStore&)> work) {
  auto job = std::make_shared<Job<T>>();
  job->deadline.async_wait([job](std::error_code e) {
    if (e) return;
    g_cancellable_cancel(job->stop.get());
    // The answer does not wait for the work to notice the cancel: the bound holds even for a
    // request that ignores it.
    job->answer.try_send(asio::error_code(), Result<T>(fail(std::string(KEYRING_TIMEOUT_TEXT))));
  });
  asio::post(keyring_strand(), [job, work = std::move(work)] {
    // Once the time has run out the deadline has answered.
    const auto timed_out = [&] { return g_cancellable_is_cancelled(job->stop.get()); };
    if (timed_out()) return;
    KeyringStore store(job->stop.get());
    Result<T> answer = work(store);
    if (timed_out()) return;
    asio::post(job->deadline.get_executor(), [job] { job->deadline.cancel(); });
    job->answer.try_send(asio::error_code(), std::move(answer));
  });
  return answer_of(std::move(job));
}

template asio::awaitable<Result<std::string>> with_keyring(std::function<Result<std::string>(EntryStore&)>);
template asio::awaitable<Status> with_keyring(std::function<Status(EntryStore&)>);

}  // namespace vl::shell::native
