#pragma once
// Hands an address to the user's default handler for its scheme (the default browser for
// https), with no particular application. Waits until the launcher has been started.
#include <string>

#include "platform/result.hpp"

namespace vl::shell::signin {

// Fails with the system opener's own error text.
Status open_in_default_browser(const std::string& url);

}  // namespace vl::shell::signin
