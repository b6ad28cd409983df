#include "shell/window/navigation.hpp"

#include <cstddef>

#include "lib/log_targets.hpp"
#include "shell/window/external.hpp"

namespace vl::shell::window {

namespace {

using platform::NavigationVerdict;
using nav_policy::NavDecision;

// An address the parser refuses is treated as Blocked; it has no scheme or host to show.
NavDecision classify_text(const nav_policy::NavPolicy& policy, const std::string& url,
                          std::optional<platform::Url>& parsed) {
  auto r = platform::Url::parse(url);
  if (!r) return NavDecision::Blocked;
  parsed = std::move(*r);
  return nav_policy::classify_url(policy, *parsed);
}

// The longest address a request for a new window may hand over. Its only way out is the system
// opener, which passes it to a program as one argument: the kernel takes at most 128 KiB there,
// and an opener often hands it on again with arguments of its own. Links are far shorter.
constexpr std::size_t kMaxNewWindowAddress = 32 * 1024;

std::string log_text(const std::optional<platform::Url>& parsed) {
  return parsed ? nav_log_text(*parsed) : std::string("://");
}

}  // namespace

std::string nav_log_text(const platform::Url& url) { return url.scheme() + "://" + url.host(); }

NavigationVerdict handle_navigation(const platform::AppHandle& app, const nav_policy::NavPolicy& policy,
                                    const platform::NavigationRequest& request) {
  using platform::NavigationStage;
  std::optional<platform::Url> parsed;
  switch (classify_text(policy, request.url, parsed)) {
    case NavDecision::InApp:
      return NavigationVerdict::Allow;
    case NavDecision::External:
      if (request.stage == NavigationStage::TopFrameResponse ||
          (request.stage == NavigationStage::Request && request.user_gesture)) {
        open_external(app, *parsed);
        return NavigationVerdict::Deny;
      }
      // Nothing tells yet whether the load is the top frame's. A redirect may wait for its
      // response: its frame is leaving its page anyway. Letting a page's own unprompted move go
      // ahead would run the page's unload prompt and cancel its requests while it stays.
      if (request.stage == NavigationStage::Request && request.redirect && request.method == "GET" &&
          (parsed->scheme() == "https" || parsed->scheme() == "http"))
        return NavigationVerdict::AskAtResponse;
      break;
    case NavDecision::Blocked:
      break;
  }
  log::warn(log::target::window, "blocked navigation to {}", log_text(parsed));
  return NavigationVerdict::Deny;
}

void handle_new_window(const platform::AppHandle& app, const nav_policy::NavPolicy& policy, const std::string& url) {
  std::optional<platform::Url> parsed;
  if (url.size() <= kMaxNewWindowAddress && classify_text(policy, url, parsed) == NavDecision::External) {
    open_external(app, *parsed);
  } else {
    log::warn(log::target::window, "blocked new window to {}", log_text(parsed));
  }
}

}  // namespace vl::shell::window
