/*
 * Turns deep-link URLs into in-app paths and log text, and reads the JSON open-URL payload into
 * parsed URLs.
 */
#include "shell/window/deep_link_path.hpp"

#include <nlohmann/json.hpp>

namespace vl::shell::window {

std::optional<std::string> deep_link_in_app_path(const platform::Url& url) {
  if (url.scheme() != "velmora" || url.host() != "open") return std::nullopt;
  std::string path = url.path();
  if (path.empty()) path.push_back('/');
  if (const auto& query = url.query()) path.append("?").append(*query);
  return path;
}

std::string deep_link_host_text(const platform::Url& url) {
  if (!url.has_host()) return "None";
  // Example: host a"b is shown as Some("a\"b").
  std::string out = "Some(\"";
  for (char c : url.host()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

std::optional<std::vector<platform::Url>> read_open_url_payload(std::string_view payload) {
  // With exceptions off, bad JSON is discarded rather than thrown. One bad element rejects the
  // whole array, and an empty array gives an empty list.
  auto doc = nlohmann::json::parse(payload, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<platform::Url> urls;
  for (const auto& item : doc) {
    if (!item.is_string()) return std::nullopt;
    auto url = platform::Url::parse(item.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace vl::shell::window
