#include "shell/signin/loopback_response.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

namespace vl::shell::signin {

std::string loopback_response_text(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      status, body.size(), body);
}

asio::awaitable<void> write_loopback_response(asio::ip::tcp::socket& connection, std::string_view status,
                                              std::string_view body) {
  std::string response = loopback_response_text(status, body);
  // Asio sends with MSG_NOSIGNAL, retries EINTR, waits for writability and writes the rest after a
  // partial send; any other error or a zero-byte send ends the writing.
  asio::error_code ec;
  co_await asio::async_write(connection, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
  connection.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace vl::shell::signin
