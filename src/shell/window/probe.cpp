/*
 * Checks whether the app origin is reachable with one HEAD request for its manifest.
 */
#include "shell/window/probe.hpp"

#include "platform/http.hpp"

namespace vl::shell::window {

asio::awaitable<bool> probe_app_origin(platform::Url origin, std::chrono::milliseconds timeout) {
  auto manifest = platform::Url::parse("/manifest.json", &origin);
  if (!manifest) co_return false;
  platform::http::Request request;
  request.method = "HEAD";
  request.url = manifest->href();
  request.timeout = timeout;
  auto response = co_await platform::http::fetch(std::move(request), 0);
  // Any status below 500, a 404 included, counts as reachable; a 503 or no response does not.
  co_return response && response->status > 0 && response->status < 500;
}

}  // namespace vl::shell::window
