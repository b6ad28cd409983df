/*
 * Builds the process-wide navigation policy and classifies addresses against it. build_nav_policy
 * checks the origin text and reads the embedded routes. init_nav_policy wraps the result in a
 * shared pointer, and nav_policy keeps that pointer in a function-local static. classify_url picks
 * InApp, External or Blocked from the scheme, the origin and the browser-only path prefixes.
 */
#include "shell/nav_policy/nav_policy.hpp"

#include <fmt/format.h>

#include "platform/fatal.hpp"

namespace vl::shell::nav_policy {

namespace {

bool same_origin(const platform::Url& a, const platform::Url& b) {
  // Ports are compared through port_or_default, not as written in the address.
  return a.scheme() == b.scheme() && a.has_host() == b.has_host() && a.host() == b.host() &&
         a.port_or_default() == b.port_or_default();
}

}  // namespace

Result<NavPolicy> build_nav_policy(std::string_view origin_text, std::string_view routes_document) {
  auto origin = platform::Url::parse(origin_text);
  if (!origin) return fail(fmt::format("invalid origin: {}", origin.error()));
  if (origin->scheme() != "https") return fail("app origin must be https");
  if (!origin->has_host() || origin->host().empty()) return fail("app origin needs a host");

  auto routes = read_browser_only_routes(routes_document);
  // The routes document is compiled in, so a bad one ends the process, while a bad origin is
  // returned as an error.
  if (!routes) platform::fatal(fmt::format("browser_only_routes.json is valid JSON: {}", routes.error()));
  if (routes->version != 1)
    platform::fatal(fmt::format("unsupported browser_only_routes.json version\n  left: {}\n right: 1", routes->version));
  return NavPolicy{std::move(*origin), std::move(routes->prefixes)};
}

std::shared_ptr<const NavPolicy> init_nav_policy(std::string_view origin_text) {
  auto policy = build_nav_policy(origin_text);
  if (!policy) platform::fatal(fmt::format("APP_ORIGIN is a valid URL: \"{}\"", policy.error()));
  return std::make_shared<const NavPolicy>(std::move(*policy));
}

std::shared_ptr<const NavPolicy> nav_policy() {
  // A function-local static is initialised once, and concurrent first callers wait for that
  // initialisation.
  static const std::shared_ptr<const NavPolicy> NAV_POLICY = init_nav_policy();
  return NAV_POLICY;
}

bool route_list_matches(const std::vector<std::string>& prefixes, std::string_view path) {
  for (const auto& prefix : prefixes) {
    if (path == prefix) return true;
    // The '/' check stops "/docs" from matching "/docsx" while "/docs/a" matches. A prefix that
    // itself ends in '/' matches only an equal path or one that continues with another '/'.
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/') return true;
  }
  return false;
}

NavDecision classify_url(const NavPolicy& policy, const platform::Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme.empty()) return NavDecision::Blocked;
  // Schemes shorter than 3 or longer than 6 characters are refused first; every scheme named below
  // is 3 to 6 characters long.
  if (scheme.size() < 3 || scheme.size() > 6) return NavDecision::Blocked;
  if (scheme == "tel" || scheme == "mailto") return NavDecision::External;
  if (scheme == LOCAL_PAGE_SCHEME) return NavDecision::InApp;
  // Only the exact href "about:blank" stays in the window; any other about: address is refused.
  if (scheme == "about") return url.href() == "about:blank" ? NavDecision::InApp : NavDecision::Blocked;
  if (scheme == "http" || scheme == "https") {
    if (same_origin(url, policy.origin))
      return route_list_matches(policy.browser_only_prefixes, url.path()) ? NavDecision::External
                                                                          : NavDecision::InApp;
    // Other origins over https go to the system opener, while plain http to another origin is
    // refused.
    return scheme == "https" ? NavDecision::External : NavDecision::Blocked;
  }
  return NavDecision::Blocked;
}

}  // namespace vl::shell::nav_policy
