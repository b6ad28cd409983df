#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace vl::test {

LoopbackListener listen_on_loopback() {
  LoopbackListener l;
  l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!l.fd || ::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(l.fd.get(), 64) != 0 ||
      ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A test server without its socket could only fail later, and less clearly.
    std::perror("listen_on_loopback");
    std::abort();
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

}  // namespace vl::test
