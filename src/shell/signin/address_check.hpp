#pragma once
// Decides whether a sign-in address may be opened in the system browser: the web application's
// own origin, one of the three sign-in paths, exactly the query parameters that path takes.
// Every comparison is made on the parsed address; the caller opens that parsed address, never
// the text it was given.
#include <string_view>

#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace vl::shell::signin {

// The parsed address, or one of "invalid url", "not the app origin", "not a sign-in path",
// "missing parameter", "unexpected parameter".
Result<platform::Url> validate_signin_url(std::string_view address, const platform::Url& app_origin);

}  // namespace vl::shell::signin
