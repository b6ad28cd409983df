/*
 * Builds each hop of a request's redirect chain. next_hop checks the response, reads its Location
 * against the current hop's address, applies the scheme rules and the redirect count, then builds
 * the next request from the hop: it takes the first request's headers, drops content headers once
 * the method has changed and drops credentials when the origin differs. RedirectChain keeps the
 * first request, the current hop, the count and the start time, and calls next_hop after each
 * response.
 */
#include "platform/http_redirect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "platform/url/url.hpp"

namespace vl::platform::http {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Strings of different lengths never match; otherwise "Cookie" matches "cookie".
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Headers that may carry credentials, sent only to the origin they were set for.
bool is_credential(const Request& first, std::string_view name) {
  return same_name(name, "authorization") || same_name(name, "cookie") ||
         std::ranges::any_of(first.origin_only_headers, [&](const std::string& own) { return same_name(name, own); });
}

// Headers that describe the request's body (RFC 9110 §15.4: dropped when a request becomes a GET).
bool is_content_header(std::string_view name) {
  constexpr std::string_view kNames[] = {"content-type", "content-length", "content-encoding", "content-language",
                                         "content-location"};
  return std::ranges::any_of(kNames, [&](std::string_view content) { return same_name(name, content); });
}

// The error keeps Url::parse's own text after the fixed prefix.
Result<Url> parse_target(std::string_view address, const Url* base = nullptr) {
  auto url = Url::parse(address, base);
  if (!url) return fail("The redirect target URL could not be parsed: " + url.error());
  return url;
}

}  // namespace

// Both are needed: a 304, or a 302 with no Location or an empty one, is a final response.
bool is_followed_redirect(const Response& response) {
  constexpr long kStatuses[] = {301, 302, 303, 307, 308};
  if (std::ranges::find(kStatuses, response.status) == std::end(kStatuses)) return false;
  auto location = response.header("location");
  return location && !location->empty();
}

Result<std::optional<Request>> next_hop(const Request& first, const Request& hop, const Response& response,
                                        int followed) {
  // Not following is no error: an empty optional makes the response final.
  if (!hop.follow_redirects || !is_followed_redirect(response)) return std::optional<Request>();
  // followed counts hops already taken, so the eleventh redirect fails here with followed at 10.
  if (followed >= kMaxRedirects) return fail(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
  // The current hop's address, not the first request's, is the base: after a redirect to another
  // host, a relative Location stays on that host.
  auto base = parse_target(hop.url);
  if (!base) return fail(base.error());
  // The Location is known to be present: is_followed_redirect checked it.
  auto target = parse_target(*response.header("location"), &*base);
  if (!target) return fail(target.error());
  const std::string& scheme = target->scheme();
  if (scheme != "https" && (hop.https_only || scheme != "http"))
    return fail(fmt::format("Protocol \"{}\" not supported or disabled in libcurl", scheme));
  // A refused downgrade is not an error: the redirect response becomes the final one.
  if (scheme == "http" && base->scheme() == "https" && !hop.follow_to_http) return std::optional<Request>();

  Request next = hop;
  // A POST answered with 302 becomes a GET, a PUT answered with 302 keeps its method and body, a
  // PUT answered with 303 becomes a GET, and a HEAD answered with 303 stays a HEAD.
  const bool as_get = ((response.status == 301 || response.status == 302) && hop.method == "POST") ||
                      (response.status == 303 && hop.method != "HEAD" && hop.method != "GET");
  if (as_get) {
    if (!hop.follow_as_get) return std::optional<Request>();
    next.method = "GET";
    next.body.clear();
  }
  // The headers are reset from the first request on every hop, so credentials dropped on a
  // cross-origin hop come back if a later hop returns to the first origin.
  next.headers = first.headers;
  // Once made a GET, the request no longer sends the body the first request's headers describe.
  if (next.method != first.method)
    std::erase_if(next.headers, [](const auto& header) { return is_content_header(header.first); });
  // A first URL that does not parse counts as another origin, so its credentials are dropped.
  auto first_url = Url::parse(first.url);
  if (!first_url || first_url->origin() != target->origin()) {
    std::erase_if(next.headers, [&](const auto& header) { return is_credential(first, header.first); });
    target->clear_credentials();
  }
  next.url = target->href();
  return std::optional<Request>(std::move(next));
}

// first_ is declared before hop_, so it is built first and the copy reads a complete request.
RedirectChain::RedirectChain(Request first) : first_(std::move(first)), hop_(first_) {}

Result<bool> RedirectChain::follow(const Response& response) {
  auto next = next_hop(first_, hop_, response, followed_);
  if (!next) return fail(next.error());
  if (!*next) return false;
  hop_ = std::move(**next);
  ++followed_;
  // A zero timeout means none, so no time limit is checked.
  if (first_.timeout.count() > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    // elapsed runs from the chain's construction across all hops: with a 5000 ms timeout and 1200
    // ms spent, the next hop gets 3800 ms.
    if (elapsed >= first_.timeout)
      return fail(fmt::format("Operation timed out after {} milliseconds with 0 bytes received", elapsed.count()));
    hop_.timeout = first_.timeout - elapsed;
  }
  return true;
}

}  // namespace vl::platform::http
