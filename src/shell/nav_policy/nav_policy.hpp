#pragma once
// The navigation policy: for every address a window is about to load or open, whether it stays
// in the window, goes to the system's handler, or is refused. Built once per process from
// APP_ORIGIN and the embedded browser-only routes, read-only afterwards.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/url/url.hpp"
#include "shell/nav_policy/browser_only_routes.hpp"
#include "vl_settings.hpp"

namespace vl::shell::nav_policy {

// The web application's origin: "https://" and a host, no port, path or trailing slash.
inline constexpr std::string_view APP_ORIGIN = settings::VL_APP_ORIGIN;

// The scheme and host under which the shell serves its local pages.
inline constexpr std::string_view LOCAL_PAGE_SCHEME = "vlapp";
inline constexpr std::string_view LOCAL_PAGE_HOST = "app.invalid";

struct NavPolicy {
  platform::Url origin;                            // https, a host, no explicit port
  std::vector<std::string> browser_only_prefixes;  // in document order
};

enum class NavDecision : uint8_t {
  InApp = 0,     // load the address in window "main"
  External = 1,  // hand it to the system opener and do not load it
  Blocked = 2,   // refuse it
};

// Builds the policy from an origin text and the routes document. A bad origin is an error text
// ("invalid origin: {}", "app origin must be https", "app origin needs a host"); a bad document
// or version is a broken built-in value and ends the process (status 101).
Result<NavPolicy> build_nav_policy(std::string_view origin_text,
                                   std::string_view routes_document = BROWSER_ONLY_ROUTES);

// build_nav_policy on `origin_text`, in a new shared block; a failure ends the process with
// "APP_ORIGIN is a valid URL: \"<error>\"" (status 101).
std::shared_ptr<const NavPolicy> init_nav_policy(std::string_view origin_text = APP_ORIGIN);

// NAV_POLICY: built by init_nav_policy on first use (concurrent first readers wait for that one
// run), then kept for the life of the process. Hold the returned reference while using it.
std::shared_ptr<const NavPolicy> nav_policy();

// The decision for a parsed address; pure.
NavDecision classify_url(const NavPolicy& policy, const platform::Url& url);

// True when the path equals a prefix or continues it after a "/" (exact bytes; case matters).
bool route_list_matches(const std::vector<std::string>& prefixes, std::string_view path);

}  // namespace vl::shell::nav_policy
