// Reads arbitrary bytes as a browser-only routes document: the reader must answer with routes or
// a description, never crash, and the routes it gives must work with the matcher.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/nav_policy/nav_policy.hpp"

using namespace vl::shell::nav_policy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  auto routes = read_browser_only_routes(document);
  if (!routes) return 0;
  for (const auto& prefix : routes->prefixes) {
    (void)route_list_matches(routes->prefixes, prefix);
    (void)route_list_matches(routes->prefixes, prefix + "/x");
  }
  (void)route_list_matches(routes->prefixes, "/");
  return 0;
}
