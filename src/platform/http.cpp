// The awaitable requests over one libcurl multi handle. The multi handle is driven through
// curl_multi_socket_action from an event loop: libcurl names the sockets it waits on and the time of
// its next deadline, and Asio waits for them (a descriptor per socket, one steady timer). Every
// call into the multi handle runs on the handle's own event thread, which waits only in its loop
// (and in a download sink's short writes).
#include "platform/http.hpp"

#include <poll.h>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <map>
#include <optional>
#include <memory>
#include <set>
#include <thread>

#include "platform/http_redirect.hpp"
#include "platform/http_transfer.hpp"
#include "platform/runtime.hpp"

namespace vl::platform::http {

namespace {

// A transfer in the multi handle, and how its awaiting task hears that it ended.
struct Active {
  std::unique_ptr<Transfer> transfer;
  std::function<void(CURLcode)> done;  // called once, on the HTTP thread
  bool cancelled = false;
};

class Multi {
 public:
  // Never destroyed (libcurl may still own sockets and handles when the process ends). Its event
  // thread hands finished transfers to their tasks' executors, so at a normal exit (a test program
  // returning from main) it is stopped and joined before the runtime's pools are destroyed: they
  // are built first, and statics are destroyed in the reverse order of their construction. The
  // client itself ends with _Exit and destroys nothing.
  static Multi& instance() {
    static Multi* const multi = [] {
      runtime::pool();
      runtime::blocking_pool();
      return new Multi();
    }();
    static const struct Stop {
      ~Stop() { multi->stop(); }
    } stop;
    return *multi;
  }

  void start(std::shared_ptr<Active> active) {
    asio::post(io_, [this, active] {
      if (active->cancelled) return finish(active, CURLE_ABORTED_BY_CALLBACK);
      if (CURLMcode rc = curl_multi_add_handle(multi_, active->transfer->handle()); rc != CURLM_OK) {
        active->done(CURLE_FAILED_INIT);
        return;
      }
      running_.insert(active);
    });
  }

  // From any thread.
  void cancel(std::shared_ptr<Active> active) {
    asio::post(io_, [this, active] {
      active->cancelled = true;
      if (!running_.contains(active)) return;  // not started yet, or already ended
      curl_multi_remove_handle(multi_, active->transfer->handle());
      finish(active, CURLE_ABORTED_BY_CALLBACK);
    });
  }

 private:
  // A socket libcurl waits on; asio never closes it (libcurl does).
  struct Socket {
    Socket(asio::io_context& io, curl_socket_t fd) : descriptor(io), fd(fd) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool waiting_in = false, waiting_out = false, act_posted = false, gone = false;
  };

  Multi() : timer_(io_) {
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    thread_ = std::thread([this] { io_.run(); });
  }

  // Ends the event thread once its current handler has returned; nothing runs on it after.
  void stop() {
    io_.stop();
    thread_.join();
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* m = static_cast<Multi*>(self);
    auto it = m->sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != m->sockets_.end()) {
        it->second->gone = true;
        asio::error_code ignored;
        it->second->descriptor.cancel(ignored);
        it->second->descriptor.release();  // libcurl closes the socket itself
        m->sockets_.erase(it);
      }
      return 0;
    }
    if (it == m->sockets_.end()) {
      auto socket = std::make_shared<Socket>(m->io_, fd);
      asio::error_code ec;
      socket->descriptor.assign(fd, ec);
      if (ec) return -1;  // libcurl fails the transfers of this socket
      it = m->sockets_.emplace(fd, std::move(socket)).first;
    }
    it->second->wanted = what;
    m->watch(it->second);
    return 0;
  }

  // libcurl moves its deadline with nearly every piece of a download. A wait already due first is
  // kept: when it fires early, libcurl only looks at its transfers and names its next deadline.
  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto* m = static_cast<Multi*>(self);
    if (timeout_ms < 0) return 0;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (m->timer_due_ && *m->timer_due_ <= due) return 0;
    m->timer_due_ = due;
    m->timer_.expires_at(due);
    m->timer_.async_wait([m](const asio::error_code& ec) {
      if (ec) return;
      m->timer_due_.reset();
      m->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // Waits for what libcurl wants of the socket. The event loop's reactor reports readiness as it
  // changes (edge-triggered), so readiness that came before the wait was queued is looked for
  // here too: libcurl is then called soon instead of waiting for a next change.
  void watch(const std::shared_ptr<Socket>& socket) {
    using asio::posix::descriptor_base;
    auto wait = [&](descriptor_base::wait_type type, bool& waiting, int want) {
      if (!(socket->wanted & want) || waiting) return;
      waiting = true;
      socket->descriptor.async_wait(type, [this, socket, want, &waiting](const asio::error_code& ec) {
        waiting = false;
        if (ec || socket->gone || !(socket->wanted & want)) return;
        drive(socket, want == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      });
    };
    wait(descriptor_base::wait_read, socket->waiting_in, CURL_POLL_IN);
    wait(descriptor_base::wait_write, socket->waiting_out, CURL_POLL_OUT);
    if (socket->act_posted) return;
    if (const int mask = ready_now(*socket)) {
      socket->act_posted = true;
      asio::post(io_, [this, socket, mask] {
        socket->act_posted = false;
        if (!socket->gone) drive(socket, mask);
      });
    }
  }

  // Outside any libcurl call: lets libcurl act on the socket while it stays ready for what
  // libcurl wants (a download's pieces follow each other closely), then waits again. A socket
  // that is always ready yields to the other transfers now and then.
  void drive(const std::shared_ptr<Socket>& socket, int mask) {
    constexpr int kRounds = 64;
    for (int round = 0; round < kRounds && mask != 0; ++round) {
      act(socket->fd, mask);
      if (socket->gone) return;
      mask = ready_now(*socket);
    }
    watch(socket);
  }

  // What of libcurl's wish the socket is ready for now, as CURL_CSELECT_* bits.
  static int ready_now(const Socket& socket) {
    pollfd p{socket.fd, 0, 0};
    if (socket.wanted & CURL_POLL_IN) p.events |= POLLIN;
    if (socket.wanted & CURL_POLL_OUT) p.events |= POLLOUT;
    if (p.events == 0 || ::poll(&p, 1, 0) <= 0) return 0;
    int mask = 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) mask |= CURL_CSELECT_IN;
    if (p.revents & (POLLOUT | POLLHUP | POLLERR)) mask |= CURL_CSELECT_OUT;
    if (p.revents & POLLERR) mask |= CURL_CSELECT_ERR;
    return mask;
  }

  // Lets libcurl move its transfers on, then hands every ended one to its task.
  void act(curl_socket_t fd, int mask) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, mask, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi_, easy);
      for (const auto& active : running_)
        if (active->transfer->handle() == easy) {
          finish(active, code);
          break;
        }
    }
  }

  void finish(std::shared_ptr<Active> active, CURLcode code) {
    running_.erase(active);
    if (active->cancelled) active->transfer->mark_cancelled();
    active->done(code);
  }

  // The multi handle's own event loop: a socket's readiness, libcurl's work on it and the
  // download's sink run on one thread, with no hand-over between workers for each piece (that
  // hand-over cost a download about a tenth of its throughput). It never waits but in the loop.
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> timer_due_;  // of the pending wait
  CURLM* multi_ = nullptr;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::set<std::shared_ptr<Active>> running_;
  std::thread thread_;
};

// Runs the transfer in the multi handle; the awaiting task resumes on its own executor.
asio::awaitable<Result<Response>> perform(std::unique_ptr<Transfer> transfer) {
  auto active = std::make_shared<Active>();
  active->transfer = std::move(transfer);
  // Named rather than a temporary of the co_await: GCC 12 destroys such a lambda's captures twice.
  auto start = [active](auto handler) {
    using Handler = decltype(handler);
    // The task's executor keeps outstanding work until the task has resumed; the guard is
    // released there, never by whoever drops the last reference to the transfer.
    struct Waiter {
      std::optional<asio::executor_work_guard<asio::any_io_executor>> work;
      std::optional<Handler> resume;
    };
    auto waiter = std::make_shared<Waiter>();
    waiter->work.emplace(asio::get_associated_executor(handler));
    waiter->resume.emplace(std::move(handler));
    active->done = [waiter](CURLcode code) {
      // The task may resume and release the waiter's guard before post returns here: this guard
      // keeps the executor's context in being until post is done with it.
      auto held = asio::make_work_guard(waiter->work->get_executor());
      asio::post(held.get_executor(), [waiter, code] {
        auto work = std::move(*waiter->work);
        Handler resume = std::move(*waiter->resume);
        waiter->work.reset();
        waiter->resume.reset();
        if (auto slot = asio::get_associated_cancellation_slot(resume); slot.is_connected()) slot.clear();
        std::move(resume)(code);
      });
    };
    if (auto slot = asio::get_associated_cancellation_slot(*waiter->resume); slot.is_connected())
      slot.assign([active](asio::cancellation_type) { Multi::instance().cancel(active); });
    Multi::instance().start(active);
  };
  const CURLcode code = co_await asio::async_initiate<decltype(asio::use_awaitable), void(CURLcode)>(
      std::move(start), asio::use_awaitable);
  co_return active->transfer->finish(code);
}

// Runs a transfer for each hop of the request's redirects. A cancellation that comes between two
// hops (none of them in the multi handle) ends the chain before the next.
asio::awaitable<Result<Response>> follow(Request request, Sink sink, std::size_t body_limit) {
  RedirectChain chain(std::move(request));
  for (;;) {
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return fail("transfer cancelled");
    auto transfer = Transfer::create(chain.hop(), sink, body_limit);
    if (!transfer) co_return fail(transfer.error());
    auto response = co_await perform(std::move(*transfer));
    if (!response) co_return response;
    auto more = chain.follow(*response);
    if (!more) co_return fail(more.error());
    if (!*more) co_return response;
  }
}

}  // namespace

asio::awaitable<Result<Response>> fetch(Request request, std::size_t body_limit) {
  return follow(std::move(request), {}, body_limit);
}

asio::awaitable<Result<Response>> download(Request request, Sink sink) {
  return follow(std::move(request), std::move(sink), SIZE_MAX);
}

}  // namespace vl::platform::http
