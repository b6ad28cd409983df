#pragma once
// The one road of an address out of the client: the desktop's default handler.
#include "platform/app.hpp"
#include "platform/url/url.hpp"

namespace vl::shell::window {

// Hands an http, https, mailto or tel address (complete, query and fragment included) to the
// desktop's default handler for it; any other scheme is refused. Failures are logged.
void open_external(const platform::AppHandle& app, const platform::Url& url);

}  // namespace vl::shell::window
