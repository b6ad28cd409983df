#pragma once
// The client follows redirects itself: a transfer stops once a redirect's head is in, so its body
// is never read, and the next hop is a transfer of its own. These are the rules of that hop.
#include <chrono>
#include <optional>

#include "platform/http.hpp"

namespace vl::platform::http {

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 10;

// Whether a request that follows redirects goes on from this response: a 301, 302, 303, 307 or
// 308 with a Location.
bool is_followed_redirect(const Response& response);

// The request that follows `response` to `hop`, the hop after `followed` redirects of a chain that
// began with `first`; none when the response is the final one. The Location is read against the
// hop's address; 301 and 302 redo a POST as a GET, 303 redoes anything but a HEAD as a GET (both
// without a body and its content headers; none when the request does not follow as a GET), 307
// and 308 keep the method and body; none either for a redirect from https to http when the
// request does not follow to http. The first request's headers go with every hop, but its
// Authorization, Cookie and origin-only headers, and a Location's userinfo, only to the first
// request's origin. Fails past kMaxRedirects, and on an address the request may not go to (https
// only, or http and https).
Result<std::optional<Request>> next_hop(const Request& first, const Request& hop, const Response& response,
                                        int followed);

// One request through its redirects: each hop's request, whose timeout is what remains of the
// whole request's.
class RedirectChain {
 public:
  explicit RedirectChain(Request first);
  const Request& hop() const { return hop_; }
  // After the hop's response: true when hop() is now the next one, false when the response is
  // the final one.
  Result<bool> follow(const Response& response);

 private:
  Request first_, hop_;
  int followed_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vl::platform::http
