/*
 * One thread accepts a connection, reads a single request with read_request and records it. A
 * request for /final gets a short, complete answer and is then closed. Any other request gets the
 * redirect head, then send_endlessly repeats one piece, chunk-framed or raw, until the client
 * leaves or stop_ is set, and adds what it sent to redirect_body_bytes_. Each loop rechecks stop_
 * between 100 ms polls, so the destructor's join returns soon after the flag is set.
 */
#include "support/redirect_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace vl::test {

namespace {

// Waits up to 100 ms for the socket to be ready for `events` or to fail.
bool ready(int fd, short events) {
  pollfd p{fd, events, 0};
  // poll also reports an error or hang-up, which count as ready here; the following read or send
  // then shows the failure.
  return ::poll(&p, 1, 100) > 0;
}

// A request head and its Content-Length's body, read within 2 s; none when the peer leaves first.
std::optional<ReceivedRequest> read_request(int fd, const std::atomic<bool>& stop) {
  std::string data;
  char buf[16384];
  std::size_t head_end = std::string::npos, need = 0;
  ReceivedRequest request;
  // idle is never reset when data arrives, so the limit is 2 s of silence in total, not in a row.
  for (int idle = 0; idle < 20 && !stop;) {
    if (!ready(fd, POLLIN)) {
      ++idle;
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A peer that closes or errors before a full request yields nothing, and nothing is recorded.
    if (n <= 0) return std::nullopt;
    data.append(buf, std::size_t(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::size_t pos = data.find("\r\n");
      const std::string first = data.substr(0, pos);
      const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      request.method = first.substr(0, sp1);
      request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      // Header lines are walked from the end of the request line up to head_end. The value then
      // starts at the first non-blank after the colon, and trailing blanks stay.
      for (pos += 2; pos < head_end;) {
        const auto end = data.find("\r\n", pos);
        const std::string line = data.substr(pos, end - pos);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          std::ranges::transform(name, name.begin(), ::tolower);
          const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
          auto [field, added] = request.headers.try_emplace(name, value);
          if (!added) field->second += ", " + value;
        }
        pos = end + 2;
      }
      if (auto length = request.headers.find("content-length"); length != request.headers.end())
        need = std::stoul(length->second);
    }
    // For example, with head_end 40 and Content-Length 3, the request is complete at 47 bytes.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + need) {
      request.body = data.substr(head_end + 4, need);
      return request;
    }
  }
  return std::nullopt;
}

}  // namespace

RedirectServer::RedirectServer(Framing framing, int status, std::string location)
    : framing_(framing), status_(status), location_(std::move(location)), listener_(listen_on_loopback()) {
  thread_ = std::thread([this] { serve(); });
}

RedirectServer::~RedirectServer() {
  stop_ = true;
  thread_.join();
}

std::vector<ReceivedRequest> RedirectServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RedirectServer::serve() {
  // 16384 is 0x4000, the hex size that each chunk line declares.
  const std::string piece(16384, 'r');
  // Each chunk is 6 + 16384 + 2 = 16392 bytes. The terminating zero-size chunk is never sent.
  const std::string chunk = "4000\r\n" + piece + "\r\n";
  while (!stop_) {
    if (!ready(listener_.fd.get(), POLLIN)) continue;
    platform::UniqueFd c(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) continue;
    auto request = read_request(c.get(), stop_);
    if (!request) continue;
    // Only the exact target counts; "/final?x" gets the redirect too.
    const bool final = request->target == "/final";
    {
      std::lock_guard lock(mutex_);
      // Recorded before anything is sent, so the request is in requests() by the time the client
      // sees a response.
      requests_.push_back(*request);
    }
    if (final) {
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFinalAnswer.size()) +
                                 "\r\nConnection: close\r\n\r\n" + std::string(kFinalAnswer);
      (void)!::send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      continue;
    }
    // A small send buffer: what the server manages to send is close to what the client takes.
    const int buffer = 64 << 10;
    ::setsockopt(c.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const bool chunked = framing_ == Framing::Chunked;
    const std::string head = "HTTP/1.1 " + std::to_string(status_) + " Moved\r\nLocation: " + location_ +
                             (chunked ? "\r\nTransfer-Encoding: chunked" : "\r\nContent-Length: 68719476736") +
                             "\r\n\r\n";
    // If the head goes out short or fails, the connection is dropped without a body.
    if (::send(c.get(), head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) continue;
    // serve is blocked here, so a second client waits in the listen backlog until this one leaves.
    send_endlessly(c.get(), chunked ? chunk : piece);
  }
}

void RedirectServer::send_endlessly(int fd, std::string_view piece) {
  for (std::size_t offset = 0; !stop_;) {
    // The 100 ms wait keeps stop_ checked even while a client has stopped reading.
    if (!ready(fd, POLLOUT)) continue;
    // MSG_DONTWAIT takes only what fits in the buffer. MSG_NOSIGNAL turns a departed client into
    // an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;  // the client left
    redirect_body_bytes_ += std::uint64_t(n);
    // offset wraps inside the piece, so the stream resumes exactly where the last send stopped and
    // chunk framing stays intact. With a 16392-byte piece, offset 16000 and n = 1000, offset
    // becomes 608.
    offset = (offset + std::size_t(n)) % piece.size();
  }
}

}  // namespace vl::test
