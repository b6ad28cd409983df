#pragma once
// The embedded list of web application paths that open in the default browser
// (config/browser_only_routes.json, compiled in as BROWSER_ONLY_ROUTES) and its reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser_only_routes_json.hpp"
#include "platform/result.hpp"

namespace vl::shell::nav_policy {

struct BrowserOnlyRoutes {
  uint32_t version = 0;
  std::vector<std::string> prefixes;
};

// Reads the document: one JSON object (only white space may follow it) with "version", an
// unsigned 32-bit number, and "prefixes", an array of texts, each exactly once and in any order.
// Every other member is skipped. Fails with a description of what is wrong; the version's value
// is left to the caller.
Result<BrowserOnlyRoutes> read_browser_only_routes(std::string_view document);

}  // namespace vl::shell::nav_policy
