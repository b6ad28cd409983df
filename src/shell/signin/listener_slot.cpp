/*
 * Binds a loopback listener for a sign-in, parks it in a process-wide slot guarded by its mutex,
 * and later hands it to a single taker or closes it on cancel. A listen parks a socket, and a
 * later take empties the slot, so a second take fails until the next listen. A second listen
 * replaces the parked socket and closes it.
 */
#include "shell/signin/listener_slot.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>


namespace vl::shell::signin {

constinit PendingSigninListener PENDING_SIGNIN_LISTENER;
constinit CancelNotifier SIGNIN_CANCEL;

// getsockname fills the address in network byte order, and ntohs turns the port into host order.
Result<std::uint16_t, OsError> local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(OsError::from_errno("getsockname"));
  return ntohs(addr.sin_port);
}

namespace {

Result<UniqueFd, OsError> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(OsError::from_errno("socket"));
  int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return std::unexpected(OsError::from_errno("setsockopt"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which local_port reads back afterwards.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(OsError::from_errno("bind"));
  // The deepest queue the system allows: while the server makes room, a flood of local peers must
  // not fill it, or the system would drop the browser's connection attempts and retry them only
  // seconds later.
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(OsError::from_errno("listen"));
  return fd;
}

}  // namespace

Result<std::uint16_t> desktop_signin_listen() {
  auto fd = bind_loopback_listener();
  if (!fd) return fail("could not listen: " + fd.error().text());
  int on = 1;
  // The accept loop calls accept4 directly and relies on EAGAIN rather than blocking, so
  // non-blocking mode must be set here.
  if (::ioctl(fd->get(), FIONBIO, &on) != 0) return fail(OsError::from_errno("ioctl").text());
  auto port = local_port(fd->get());
  if (!port) return fail(port.error().text());

  std::lock_guard guard(PENDING_SIGNIN_LISTENER.lock);
  PENDING_SIGNIN_LISTENER.listener = std::move(*fd);  // closes a listener parked before
  return *port;
}

void desktop_signin_cancel() {
  {
    std::lock_guard guard(PENDING_SIGNIN_LISTENER.lock);
    // The listener is closed before waking anyone. A wait that has not yet taken it then finds the
    // slot empty, and waits already registered are ended by notify_all.
    PENDING_SIGNIN_LISTENER.listener.reset();
  }
  SIGNIN_CANCEL.notify_all();
}

Result<UniqueFd> take_signin_listener() {
  std::lock_guard guard(PENDING_SIGNIN_LISTENER.lock);
  if (!PENDING_SIGNIN_LISTENER.listener) return fail("no pending sign-in listener");
  UniqueFd fd = std::move(*PENDING_SIGNIN_LISTENER.listener);
  // Moving out of the optional leaves it engaged with an empty descriptor, so the reset is what
  // makes the next take fail.
  PENDING_SIGNIN_LISTENER.listener.reset();
  return fd;
}

}  // namespace vl::shell::signin
