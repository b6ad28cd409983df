#pragma once
// Deep links of scheme "velmora" and host "open": the in-app path they name, and how the links
// that are not are shown in the log.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.hpp"

namespace vl::shell::window {

// velmora://open/settings?x gives "/settings?x"; an empty path gives "/". The fragment, user
// info and port are dropped. Nothing for another scheme or host.
std::optional<std::string> deep_link_in_app_path(const platform::Url& url);

// The host of a link as the log shows it: Some("host") with quotes and backslashes escaped, or
// None when the link has no host.
std::string deep_link_host_text(const platform::Url& url);

// The open-URL event's payload: a JSON array whose every element is a string that parses as an
// absolute URL. Nothing when the payload is anything else.
std::optional<std::vector<platform::Url>> read_open_url_payload(std::string_view payload);

}  // namespace vl::shell::window
