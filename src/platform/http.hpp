#pragma once
// A small blocking HTTP client on libcurl (TLS, the usual proxy variables). Call it from the
// async runtime or a thread of its own, never from the main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace vl::platform::http {

struct Request {
  std::string method = "GET";  // "GET", "HEAD", "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                              // sent with POST
  std::chrono::milliseconds timeout{0};          // whole request; 0: none
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  // Fails the transfer when it moves fewer than low_speed_bytes a second for low_speed_time
  // (a peer that stalls); 0: no such limit.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  bool follow_redirects = true;
  bool https_only = false;  // refuse any address (redirects included) that is not https
  // Body sink: when set, the body is streamed here instead of kept in Response::body;
  // returning false aborts the transfer.
  std::function<bool(std::string_view chunk)> on_data;
  // Final response: called once, before its first body byte, with the status and the headers
  // (names lower-cased); returning false aborts the transfer. Not called for a response
  // without a body.
  std::function<bool(long status, const std::vector<std::pair<std::string, std::string>>& headers)> on_response;
  // Progress: bytes received so far and the announced total, when known.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

struct Response {
  long status = 0;
  std::string body;  // empty when on_data was set
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, names lower-cased
  std::optional<std::string> header(std::string_view name) const;
};

// Performs the request. Transport failures (resolve, connect, TLS, timeout, aborted) are the
// error, as libcurl's text; any HTTP status is a response.
Result<Response> perform(const Request& request);

}  // namespace vl::platform::http
