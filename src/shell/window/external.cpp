/*
 * Passes an address to the desktop's default handler through GIO, after checking its scheme
 * against a fixed list of four.
 */
#include "shell/window/external.hpp"

#include <gio/gio.h>

#include "lib/log_targets.hpp"

namespace vl::shell::window {

void open_external(const platform::AppHandle&, const platform::Url& url) {
  const std::string scheme = url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    log::warn(log::target::window, "refused to open external url with scheme {}", scheme);
    return;
  }
  g_autoptr(GError) error = nullptr;
  // The GError may stay null when launching fails, hence the fallback text in the log.
  if (!g_app_info_launch_default_for_uri(url.href().c_str(), nullptr, &error)) {
    log::warn(log::target::window, "could not open external url: {}",
              error ? error->message : "no handler");
  }
}

}  // namespace vl::shell::window
