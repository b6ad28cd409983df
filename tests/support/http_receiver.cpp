/*
 * A background thread polls the loopback listener and serves one connection at a time. For each
 * connection it reads until it has the head and the body that Content-Length declares, or until
 * the peer closes, or until 2 s pass with no data. It appends the parsed request to requests_
 * under mu_ and wakes anyone waiting on cv_. It then answers with status_ and closes, or in Hang
 * mode parks the socket in held_ for as long as the receiver lives. wait_for and requests return
 * copies of the list.
 */
#include "support/http_receiver.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/wait_factor.hpp"

namespace vl::test {

HttpReceiver::HttpReceiver(int status, Mode mode)
    : status_(status), mode_(mode), listener_(listen_on_loopback()) {
  // Started in the body, so serve only runs once listener_ and the state it touches are set up.
  thread_ = std::thread([this] { serve(); });
}

HttpReceiver::~HttpReceiver() {
  // serve sees the flag within one 50 ms poll, unless handle is still reading a connection, which
  // can take up to 2 s per wait.
  stop_ = true;
  thread_.join();
}

std::string HttpReceiver::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(listener_.port) + path;
}

void HttpReceiver::serve() {
  while (!stop_) {
    pollfd p{listener_.fd.get(), POLLIN, 0};
    // The 50 ms timeout is what lets the loop notice stop_. Timeouts and poll errors both just go
    // round again.
    if (::poll(&p, 1, 50) <= 0) continue;
    platform::UniqueFd fd(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd) handle(std::move(fd));
  }
}

void HttpReceiver::handle(platform::UniqueFd fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos, need = 0;
  ReceivedRequest req;
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    // A peer that is silent for 2 s ends the read. What arrived so far is still recorded.
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, std::size_t(n));
    // The head is parsed once. For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", the method is GET and the
    // target is "/a", the text between the first and last blank.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, head_end);
      auto line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        if (auto c = line.find(':'); c != std::string::npos) {
          std::string name = line.substr(0, c);
          std::ranges::transform(name, name.begin(), ::tolower);
          std::string value = line.substr(c + 1);
          // Only leading blanks are trimmed. Trailing ones stay in the value.
          value.erase(0, value.find_first_not_of(' '));
          auto [field, added] = req.headers.try_emplace(name, value);
          if (!added) field->second += ", " + value;
        }
        pos = e + 2;
      }
      need = req.headers.contains("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    }
    // For example, with head_end 30 and Content-Length 5, reading stops once 39 bytes are held (30
    // + 4 for the blank line + 5).
    if (head_end != std::string::npos && data.size() >= head_end + 4 + need) break;
  }
  // A request whose head never ended is still recorded, with empty fields. substr clamps the body
  // to the bytes that did arrive.
  if (head_end != std::string::npos) req.body = data.substr(head_end + 4, need);
  {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(req));
  }
  cv_.notify_all();
  // Keeping the socket open gives the client neither an answer nor a close.
  if (mode_ == Mode::Hang) {
    held_.push_back(std::move(fd));
    return;
  }
  std::string resp = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::write(fd.get(), resp.data(), resp.size());
}

std::vector<ReceivedRequest> HttpReceiver::wait_for(std::size_t n, int timeout_ms) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups. On timeout, all requests received so far are
  // returned, which may be fewer than n.
  cv_.wait_for(lock, bound(std::chrono::milliseconds(timeout_ms)), [&] { return requests_.size() >= n; });
  return requests_;
}

std::vector<ReceivedRequest> HttpReceiver::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace vl::test
