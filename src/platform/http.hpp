#pragma once
// The HTTP client (libcurl: TLS verified against the system's CAs, the usual proxy variables).
// Requests are awaitable operations on the async runtime: one libcurl multi handle for the
// process, driven by the runtime's event loop, so a task waiting for a slow or silent server
// holds no worker. Each request has a connection and a name lookup of its own; nothing is kept
// between requests.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace vl::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "HEAD", "POST"
  std::string url;
  Headers headers;
  std::string body;                              // sent with POST
  std::chrono::milliseconds timeout{0};          // whole request; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  // Fails the transfer when it moves fewer than low_speed_bytes a second for low_speed_time
  // (a peer that stalls); 0: no such limit.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Up to 10 redirects, each a transfer of its own that ends once the redirect's head is in
  // (http_redirect.hpp): a redirect's body is never read.
  bool follow_redirects = true;
  // false: a redirect that would redo the request as a GET is not followed, and is the final
  // response.
  bool follow_as_get = true;
  // false: a redirect from an https address to an http one is not followed, and is the final
  // response.
  bool follow_to_http = true;
  // Names of headers that, like Authorization and Cookie, go only to the first request's origin
  // (a client's API keys).
  std::vector<std::string> origin_only_headers;
  bool https_only = false;  // refuse any address (redirects included) that is not https
};

struct Response {
  long status = 0;
  std::string body;  // empty for a download
  Headers headers;   // of the final response, names lower-cased
  std::optional<std::string> header(std::string_view name) const;
};

// Where a download's body goes, piece by piece, as it arrives. Its callbacks run on the HTTP
// client's event thread, and every other request waits while one runs: keep them short (a write
// to the page cache, a digest), never wait on the network or on another thread.
struct Sink {
  // The final response, once, before its first body byte, with its status and headers; false
  // aborts the transfer. Not called for a response without a body.
  std::function<bool(long status, const Headers& headers)> on_response;
  // Each received piece of the body; false aborts the transfer.
  std::function<bool(std::string_view piece)> on_data;
};

// Transport failures (resolve, connect, TLS, timeout, too slow) are the error, as libcurl's
// text, and so is a redirect that may not be followed ("Maximum (10) redirects followed", "Protocol
// \"http\" not supported or disabled in libcurl"); "transfer aborted" when a callback stopped it;
// any HTTP status is a response.

// Sends the request and keeps the body in the response, up to body_limit bytes: a longer body
// fails with "the response body exceeds {body_limit} bytes".
asio::awaitable<Result<Response>> fetch(Request request, std::size_t body_limit);

// Sends the request and streams the body into sink. A cancellation of the awaiting task (an
// awaitable operator ||, a cancellation signal bound to it) ends the transfer at once with
// "transfer cancelled".
asio::awaitable<Result<Response>> download(Request request, Sink sink);

}  // namespace vl::platform::http
