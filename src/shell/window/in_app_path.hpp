#pragma once
// In-app paths ("/settings", "/chat?cid=…") joined onto the app origin, and New ask's UUIDs.
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace vl::shell::window {

// The path resolved against the origin, or nothing when the path is empty, does not begin with a
// single "/", holds a backslash or a control character (U+0000-U+001F, U+007F-U+009F), does not
// resolve, or leaves the origin.
std::optional<platform::Url> resolve_in_app_path(const platform::Url& origin, std::string_view path);

// A random RFC 4122 version 4 UUID in lower-case hex, 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace vl::shell::window
