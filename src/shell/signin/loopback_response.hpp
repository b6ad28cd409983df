#pragma once
// The one small HTTP/1.1 answer the loopback listener gives each connection, and the page the
// browser shows after a valid callback.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <string>
#include <string_view>

namespace vl::shell::signin {

inline constexpr std::string_view SIGNIN_DONE_PAGE =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>Velmora</title><style>"
    "body{font:16px system-ui,sans-serif;display:grid;place-items:center;min-height:100vh;margin:0;"
    "background:#faf9f6;color:#1c1c1a}"
    "main{text-align:center;padding:24px}"
    "h1{font-size:20px;margin:0 0 8px}"
    "p{color:#55534e;margin:0}"
    "</style></head><body><main><h1>Return to Velmora</h1>"
    "<p>You can close this tab. Sign-in continues in the app.</p></main></body></html>";

inline constexpr std::string_view kStatusOk = "200 OK";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";

// The whole response: status line, the fixed head, a blank line, the body.
std::string loopback_response_text(std::string_view status, std::string_view body);

// Writes the response and shuts the sending direction down. Failures are dropped: the caller
// goes on as if the answer had arrived, and closes the connection itself.
asio::awaitable<void> write_loopback_response(asio::ip::tcp::socket& connection, std::string_view status,
                                              std::string_view body);

}  // namespace vl::shell::signin
