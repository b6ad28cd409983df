#include "shell/signin/listener_slot.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "shell/signin/os_error.hpp"

namespace vl::shell::signin {

constinit PendingSigninListener PENDING_SIGNIN_LISTENER;
constinit CancelNotifier SIGNIN_CANCEL;

Result<std::uint16_t> local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error_text(errno));
  return ntohs(addr.sin_port);
}

namespace {

Result<UniqueFd> bind_loopback_listener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(os_error_text(errno));
  int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error_text(errno));
  if (::listen(fd.get(), 128) != 0) return fail(os_error_text(errno));
  return fd;
}

}  // namespace

Result<std::uint16_t> desktop_signin_listen() {
  auto fd = bind_loopback_listener();
  if (!fd) return fail("could not listen: " + fd.error());
  int on = 1;
  if (::ioctl(fd->get(), FIONBIO, &on) != 0) return fail(os_error_text(errno));
  auto port = local_port(fd->get());
  if (!port) return port;

  std::lock_guard guard(PENDING_SIGNIN_LISTENER.lock);
  PENDING_SIGNIN_LISTENER.listener = std::move(*fd);  // closes a listener parked before
  return *port;
}

void desktop_signin_cancel() {
  {
    std::lock_guard guard(PENDING_SIGNIN_LISTENER.lock);
    PENDING_SIGNIN_LISTENER.listener.reset();
  }
  SIGNIN_CANCEL.notify_all();
}

Result<UniqueFd> take_signin_listener() {
  std::lock_guard guard(PENDING_SIGNIN_LISTENER.lock);
  if (!PENDING_SIGNIN_LISTENER.listener) return fail("no pending sign-in listener");
  UniqueFd fd = std::move(*PENDING_SIGNIN_LISTENER.listener);
  PENDING_SIGNIN_LISTENER.listener.reset();
  return fd;
}

}  // namespace vl::shell::signin
