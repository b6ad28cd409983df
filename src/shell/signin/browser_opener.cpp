#include "shell/signin/browser_opener.hpp"

#include <gio/gio.h>

namespace vl::shell::signin {

Status open_in_default_browser(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  // No launch context: the handler is started from this worker thread, with no startup
  // notification, which GIO allows off the main thread.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return fail(error != nullptr ? error->message : "no handler for the address");
  return {};
}

}  // namespace vl::shell::signin
