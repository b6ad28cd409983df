#include "shell/signin/signin_wait.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "shell/nav_policy/nav_policy.hpp"
#include "shell/signin/address_check.hpp"
#include "shell/signin/browser_opener.hpp"
#include "shell/signin/listener_slot.hpp"
#include "shell/signin/loopback_response.hpp"
#include "shell/signin/request_head.hpp"
#include "shell/signin/token_text.hpp"

namespace vl::shell::signin {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
  }
  return false;
}

// accept() errors after which the listener is still sound: the connection went away before it
// was taken, or the process is briefly short of descriptors or memory.
bool is_transient_accept_error(int e) {
  switch (e) {
    case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
      return true;
    default:
      return false;
  }
}

bool is_resource_shortage(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

struct Accepted {
  UniqueFd fd;
  sockaddr_storage peer{};
};

// One non-blocking accept, close-on-exec so that no launched program inherits the connection.
Result<Accepted, OsError> accept_one(int listener) {
  Accepted a;
  socklen_t len = sizeof a.peer;
  a.fd.reset(::accept4(listener, reinterpret_cast<sockaddr*>(&a.peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!a.fd) return std::unexpected(OsError::from_errno("accept4"));
  return a;
}

// One accepted connection, from its accept to the end of its answer.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor) : socket(executor) {}

  asio::ip::tcp::socket socket;
  const Clock::time_point accepted = Clock::now();
  bool reading_head = true;  // until its request head is whole (or the reading gave up)
};

// The places the server may hold at once: the limits' number, but never more than a quarter of the
// descriptors the process may have open.
std::size_t place_count(std::size_t max_connections) {
  rlimit open_files{};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur == RLIM_INFINITY) return max_connections;
  return std::max<std::size_t>(1, std::min<std::size_t>(max_connections, open_files.rlim_cur / 4));
}

// What the accept loop and the connections it serves share. Everything here is touched only on
// the wait's strand.
struct ServeState {
  ServeState(const asio::any_io_executor& executor, std::string expected_state, std::uint16_t port,
             const SigninLimits& limits)
      : expected_state(std::move(expected_state)), port(port), limits(limits),
        places(place_count(limits.max_connections)), changed(executor, Clock::time_point::max()) {}

  const std::string expected_state;
  const std::uint16_t port;
  const SigninLimits limits;
  const std::size_t places;
  std::vector<std::shared_ptr<Connection>> open;  // being read or answered, oldest first
  // The first valid callback, from the moment its answer starts: the browser then tells the user
  // the sign-in is done, so this is the outcome, whatever ends the serve after.
  std::optional<SigninOutcome> outcome;
  bool outcome_answered = false;  // its answer is over: the serve ends
  asio::steady_timer changed;  // never expires; cancelled to wake the accept loop

  // The connection that has waited longest without sending a whole request head, if any. A
  // connection being answered has shown a whole head (it may be the browser's) and leaves at once.
  std::shared_ptr<Connection> longest_without_head() const {
    auto found = std::ranges::find_if(open, &Connection::reading_head);
    return found == open.end() ? nullptr : *found;
  }

  // Ends a connection without an answer and takes back its place at once.
  void close(const std::shared_ptr<Connection>& connection) {
    asio::error_code ignored;
    connection->socket.close(ignored);
    std::erase(open, connection);
  }

  // Ends every connection still in flight without (further) answer.
  void close_all() {
    for (auto& connection : open) {
      asio::error_code ignored;
      connection->socket.close(ignored);
    }
  }
};

// Reads, judges and answers one accepted connection. The first valid callback ends the sign-in.
asio::awaitable<void> serve_connection(Connection& accepted, ServeState& state) {
  auto& connection = accepted.socket;
  auto connection_deadline = accepted.accepted + state.limits.connection_time;
  auto request = co_await read_callback_request(connection, state.limits.read_timeout, connection_deadline);
  // Closed meanwhile: the serve ended, or a newer connection took the place.
  if (!connection.is_open()) co_return;
  accepted.reading_head = false;

  std::string_view status = kStatusBadRequest;
  std::string_view body;
  bool decides = false;  // this answer carries the sign-in's outcome
  if (request) {
    auto parsed = parse_callback_request(*request, state.port, state.expected_state);
    if (auto* o = std::get_if<SigninOutcome>(&parsed)) {
      status = kStatusOk;
      body = SIGNIN_DONE_PAGE;
      decides = !state.outcome;
      if (decides) state.outcome = std::move(*o);
    } else {
      status = kStatusNotFound;
    }
  }
  // The answer shares the connection's time limit.
  asio::steady_timer limit(co_await asio::this_coro::executor, connection_deadline);
  co_await (write_loopback_response(connection, status, body) || limit.async_wait(kTuple));
  if (decides) state.outcome_answered = true;
}

// One connection as a task of its own beside the accept loop. However it ends, it gives its place
// back and wakes the loop.
asio::awaitable<void> connection_task(std::shared_ptr<ServeState> state, std::shared_ptr<Connection> connection) {
  struct GiveBack {
    ServeState& state;
    const std::shared_ptr<Connection>& connection;
    ~GiveBack() {
      std::erase(state.open, connection);
      state.changed.cancel();
    }
  } give_back{*state, connection};
  co_await serve_connection(*connection, *state);
}

// Accepts connections and serves up to the cap of them at once, until one of them brings a valid
// callback. While the cap is reached, a new connection takes the place of the one that has waited
// longest without a whole request head, once that one has had its grace; until then, and while
// every connection is being answered, new ones wait in the listener's queue. So a flood of local
// peers that connect and say nothing cannot keep the browser out: it sends its request at once.
asio::awaitable<Result<SigninOutcome>> accept_and_serve(asio::ip::tcp::acceptor& listener,
                                                        std::shared_ptr<ServeState> state) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto executor = co_await asio::this_coro::executor;
  while (!co_await cancelled()) {
    if (state->outcome_answered) co_return *state->outcome;
    std::shared_ptr<Connection> gives_way;  // closed once a new connection is in hand
    if (state->open.size() >= state->places) {
      gives_way = state->longest_without_head();
      auto grace_end = gives_way ? gives_way->accepted + state->limits.head_grace : Clock::time_point::max();
      if (grace_end > Clock::now()) {
        asio::steady_timer until_grace_end(executor, grace_end);
        co_await (state->changed.async_wait(kTuple) || until_grace_end.async_wait(kTuple));
        continue;
      }
    }

    auto accepted = accept_one(listener.native_handle());
    if (!accepted) {
      const int error_number = accepted.error().code;
      if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
        co_await (listener.async_wait(asio::socket_base::wait_read, kTuple) || state->changed.async_wait(kTuple));
      } else if (!is_transient_accept_error(error_number)) {
        co_return fail("accept failed: " + accepted.error().text());
      } else if (is_resource_shortage(error_number)) {
        // The connection stays queued: pause instead of spinning on it.
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(kTuple);
      }
      continue;
    }
    if (!is_loopback_peer(accepted->peer)) continue;  // closed without an answer

    auto connection = std::make_shared<Connection>(executor);
    asio::error_code ec;
    connection->socket.assign(asio::ip::tcp::v4(), accepted->fd.get(), ec);
    if (ec) co_return fail("accept failed: " + signin_io_error_text("assign", ec));
    accepted->fd.release();
    if (gives_way) state->close(gives_way);
    state->open.push_back(connection);
    asio::co_spawn(executor, connection_task(state, std::move(connection)), asio::detached);
    // The connections taken so far read what they have before the next is taken. A loop that is
    // slower than the graces run out (a busy machine, a deep flood) would otherwise take and close
    // connections for as long as the flood lasts, while the browser's request, already taken,
    // waits unread.
    co_await asio::post(executor, asio::use_awaitable);
  }
  co_return fail("sign-in cancelled");
}

}  // namespace

std::string signin_io_error_text(std::string_view call, const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == asio::error::get_system_category())
    return OsError::from_code(call, error).text();
  return error.message();
}

std::string browser_open_error_text(const std::string& opener_error) {
  return "could not open the browser: " + opener_error;
}

asio::awaitable<std::optional<std::string>> read_callback_request(asio::ip::tcp::socket& connection,
                                                                  Clock::duration read_timeout,
                                                                  Clock::time_point connection_deadline) {
  auto executor = co_await asio::this_coro::executor;
  RequestHead head;
  std::array<char, kReadChunk> chunk;
  while (true) {
    asio::steady_timer limit(executor, std::min(Clock::now() + read_timeout, connection_deadline));
    auto read = co_await (connection.async_read_some(asio::buffer(chunk), kTuple) || limit.async_wait(kTuple));
    if (read.index() != 0) co_return std::nullopt;  // silent too long
    auto [error, n] = std::get<0>(read);
    if (error || n == 0) co_return std::nullopt;
    switch (head.append(std::string_view(chunk.data(), n))) {
      case RequestHead::Step::Complete:
        co_return head.take_text();
      case RequestHead::Step::TooLarge:
        co_return std::nullopt;
      case RequestHead::Step::NeedMore:
        break;
    }
  }
}

asio::awaitable<Result<SigninOutcome>> serve_signin_callback(asio::ip::tcp::acceptor listener,
                                                             std::string expected_state, std::uint16_t port,
                                                             Clock::time_point deadline, SigninLimits limits,
                                                             CancelNotifier::Registration& cancel) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<ServeState>(executor, std::move(expected_state), port, limits);
  // However the serve ends (an outcome, the deadline, a cancel or a failure), the connections
  // still in flight are closed with it; the listener closes when it goes out of scope.
  struct CloseAll {
    ServeState& state;
    ~CloseAll() { state.close_all(); }
  } close_all{*state};

  asio::steady_timer until_deadline(executor, deadline);
  auto ended =
      co_await (accept_and_serve(listener, state) || until_deadline.async_wait(kTuple) || cancel.wait());
  if (state->outcome) co_return *state->outcome;  // its answer has started: nothing undoes it
  if (ended.index() == 1) co_return fail("timed out waiting for the browser");
  if (ended.index() == 2) co_return fail("sign-in cancelled");
  co_return std::move(std::get<0>(ended));
}

asio::awaitable<Result<SigninOutcome>> desktop_signin_wait(std::string url, std::string state,
                                                           SigninWaitOptions options) {
  if (!is_token_text(state, 22, 128)) co_return fail("invalid state");

  if (!options.app_origin) options.app_origin = nav_policy::nav_policy()->origin;
  auto address = validate_signin_url(url, *options.app_origin);
  if (!address) co_return fail(address.error());

  // Every task of one wait runs on one strand, so the race's branches never run at once.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);

  // Registered before the listener is taken, so that a cancel from now on ends this wait.
  auto registration = SIGNIN_CANCEL.register_waiter(strand);

  auto taken = take_signin_listener();
  if (!taken) co_return fail(taken.error());
  UniqueFd listener_fd = std::move(*taken);

  auto port = local_port(listener_fd.get());
  if (!port) co_return fail(port.error().text());

  asio::ip::tcp::acceptor listener(strand);
  asio::error_code ec;
  listener.assign(asio::ip::tcp::v4(), listener_fd.get(), ec);
  if (ec) co_return fail(signin_io_error_text("assign", ec));
  listener_fd.release();

  if (registration.notified()) co_return fail("sign-in cancelled");
  auto open = options.open_browser ? options.open_browser : open_in_default_browser;
  if (auto opened = open(address->href()); !opened) co_return fail(browser_open_error_text(opened.error()));

  auto deadline = Clock::now() + options.limits.deadline;
  co_return co_await asio::co_spawn(
      strand,
      serve_signin_callback(std::move(listener), std::move(state), *port, deadline, options.limits, registration),
      asio::use_awaitable);
}

asio::awaitable<Result<nlohmann::ordered_json>> desktop_signin_wait_reply(platform::AppHandle, std::string url,
                                                                         std::string state) {
  auto outcome = co_await desktop_signin_wait(std::move(url), std::move(state));
  if (!outcome) co_return fail(std::move(outcome.error()));
  co_return signin_outcome_json(*outcome);
}

}  // namespace vl::shell::signin
