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
      if (request.stage == NavigationStage::Request && request.user_gesture) {
        open_external(app, *parsed);
        return NavigationVerdict::Deny;
      }
      // A server's redirect elsewhere is never fetched here. One of a load the program itself
      // asked for goes to the opener once its failure shows it was the top frame's; a load the
      // page started on its own ends in place.
      if (request.stage == NavigationStage::Request && request.redirect && request.program_load &&
          request.method == "GET")
        return NavigationVerdict::DenyAskIfTopFrame;
      if (request.stage == NavigationStage::TopFrameRefused && request.program_load) {
        open_external(app, *parsed);
        return NavigationVerdict::Deny;
      }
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
