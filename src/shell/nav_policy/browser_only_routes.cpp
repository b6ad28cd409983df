/*
 * Parses the embedded browser-only routes JSON into a version and a list of prefixes. A parse
 * callback counts the top-level "version" and "prefixes" keys and discards other top-level members
 * while parsing. The resulting object is then checked for duplicates, missing members and member
 * types, failing with a text that names the first problem found.
 */
#include "shell/nav_policy/browser_only_routes.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace vl::shell::nav_policy {

Result<BrowserOnlyRoutes> read_browser_only_routes(std::string_view document) {
  using nlohmann::json;
  int version_seen = 0, prefixes_seen = 0;
  // Counts the top-level members the reader knows, so that a repeated one is refused instead of
  // the last one silently winning; unknown members are dropped as they are read.
  bool keep_value = true;
  // Depth 1 is a member of the top-level object. Its key event sets keep_value, and returning that
  // flag at the member's value or closing event keeps or drops the whole member. {"x":[1]} closes
  // its array at depth 1 with keep_value false, so "x" never reaches root.
  auto on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "version") ++version_seen;
      if (key == "prefixes") ++prefixes_seen;
      keep_value = key == "version" || key == "prefixes";
    }
    if ((event == json::parse_event_t::value || event == json::parse_event_t::object_end ||
         event == json::parse_event_t::array_end) &&
        depth == 1)
      return keep_value;
    return true;
  };
  json root;
  try {
    root = json::parse(document.begin(), document.end(), on_event);
  } catch (const json::exception& e) {
    // Drops the reader's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (auto tag_end = what.find("] "); what.starts_with('[') && tag_end != std::string_view::npos)
      what.remove_prefix(tag_end + 2);
    return fail(std::string(what));
  }
  if (!root.is_object()) return fail("expected a JSON object");
  // Duplicates are judged from the counts because the parsed object keeps only one value per key.
  if (version_seen > 1) return fail("duplicate member \"version\"");
  if (prefixes_seen > 1) return fail("duplicate member \"prefixes\"");
  if (!root.contains("version")) return fail("missing member \"version\"");
  if (!root.contains("prefixes")) return fail("missing member \"prefixes\"");

  BrowserOnlyRoutes routes;
  const json& version = root["version"];
  // Negative and fractional numbers fail is_number_unsigned; 4294967296 passes that test but
  // exceeds the 32-bit bound.
  if (!version.is_number_unsigned() || version.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("\"version\" must be an unsigned 32-bit number, not {}", version.dump()));
  routes.version = version.get<uint32_t>();
  const json& prefixes = root["prefixes"];
  if (!prefixes.is_array()) return fail("\"prefixes\" must be an array of texts");
  for (size_t i = 0; i < prefixes.size(); ++i) {
    // i is zero-based, so ["a",1] fails with "prefix 1 is not a text".
    if (!prefixes[i].is_string()) return fail(fmt::format("prefix {} is not a text", i));
    routes.prefixes.push_back(prefixes[i].get<std::string>());
  }
  return routes;
}

}  // namespace vl::shell::nav_policy
