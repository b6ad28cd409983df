#include "shell/window/deep_links.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "lib/log_targets.hpp"
#include "platform/context.hpp"
#include "shell/window/deep_link_path.hpp"
#include "shell/window/in_app.hpp"
#include "shell/window/main_window.hpp"

namespace vl::shell::window {

namespace {

// Every entry that parses as an absolute URL, in command-line order; the program path and
// option words do not parse.
std::vector<platform::Url> command_line_links(const std::vector<std::string>& args) {
  std::vector<platform::Url> links;
  for (const auto& arg : args) {
    if (auto url = platform::Url::parse(arg)) links.push_back(std::move(*url));
  }
  return links;
}

bool is_configured_scheme(const platform::AppHandle& app, const std::string& scheme) {
  const auto& plugins = app.context().config.plugins;
  const auto schemes = plugins.value(nlohmann::json::json_pointer("/deep-link/desktop/schemes"), nlohmann::json::array());
  for (const auto& s : schemes)
    if (s.is_string() && s.get_ref<const std::string&>() == scheme) return true;
  return false;
}

// The in-app path of the latest link that came before window main existed.
std::optional<std::string>& path_awaiting_main() {
  static std::optional<std::string> path;
  return path;
}

// The offline page stays until the origin answers: the link waits for it.
void follow_link(const platform::AppHandle& app, std::string_view path) {
  if (!main_shows_offline_page(app)) return navigate_in_app(app, path);
  if (auto href = in_app_address(app, path)) {
    focus_main_window(app);
    follow_once_online(app, std::move(*href));
  }
}

}  // namespace

void handle_deep_links(const platform::AppHandle& app, const std::vector<platform::Url>& links) {
  for (const auto& link : links) {
    if (auto path = deep_link_in_app_path(link)) {
      // A link clicked while the client starts has no window to go to yet: the latest is kept.
      if (app.window("main")) follow_link(app, *path);
      else path_awaiting_main() = std::move(*path);
    } else {
      log::info(log::target::window, "ignored deep link for host {}", deep_link_host_text(link));
    }
  }
}

void handle_open_url_event(const platform::AppHandle& app, const std::string& payload) {
  if (auto links = read_open_url_payload(payload)) handle_deep_links(app, *links);
}

void handle_second_instance(const platform::AppHandle& app, const std::vector<std::string>& args,
                            const std::string&) {
  // The deep-link component's step: a lone link of a configured scheme is raised as its
  // open-URL event.
  if (args.size() == 2) {
    if (auto url = platform::Url::parse(args[1]); url && is_configured_scheme(app, url->scheme())) {
      app.emit(OPEN_URL_EVENT, nlohmann::json::array({url->href()}).dump());
    }
  }
  focus_main_window(app);
  auto links = command_line_links(args);
  if (!links.empty()) handle_deep_links(app, links);
}

void handle_first_start_links(const platform::AppHandle& app, const std::vector<std::string>& args) {
  auto links = command_line_links(args);
  if (!links.empty()) handle_deep_links(app, links);
}

void follow_link_awaiting_main(const platform::AppHandle& app) {
  if (auto path = std::exchange(path_awaiting_main(), std::nullopt)) follow_link(app, *path);
}

}  // namespace vl::shell::window
