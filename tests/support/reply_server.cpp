/*
 * The serving thread blocks in accept, then reads until the blank line that ends a head, 2 s of
 * silence, or a close. It records the head under mutex_ and writes what reply_ returns. The
 * connection closes when c leaves scope, or, when the reply is empty, it is parked in held_ for as
 * long as the server lives.
 */
#include "support/reply_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vl::test {

ReplyServer::ReplyServer(std::function<std::string(const std::string& head)> reply)
    : reply_(std::move(reply)), listener_(listen_on_loopback()) {
  thread_ = std::thread([this] { serve(); });
}

ReplyServer::~ReplyServer() {
  stop_ = true;
  ::shutdown(listener_.fd.get(), SHUT_RDWR);  // wakes the accept
  thread_.join();
}

std::vector<std::string> ReplyServer::heads() {
  std::lock_guard lock(mutex_);
  return heads_;
}

void ReplyServer::serve() {
  while (!stop_) {
    platform::UniqueFd c(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // accept fails once the destructor shuts the listener down, and that ends the thread.
    if (!c) return;
    std::string head;
    char buf[4096];
    // Body bytes that arrive in the same read as the head end up in the recorded head and are
    // passed to reply_.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{c.get(), POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) break;  // a peer that stops mid-head holds no one up
      const ssize_t n = ::read(c.get(), buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    // reply_ runs on the server thread, with mutex_ not held.
    const std::string out = reply_(head);
    if (out.empty()) {
      held_.push_back(std::move(c));  // never answers
      continue;
    }
    (void)!::write(c.get(), out.data(), out.size());
  }
}

}  // namespace vl::test
