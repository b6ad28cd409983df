#pragma once
// The local pages: requests of the local-page scheme are answered from the compiled-in asset
// table only, never from the file system.
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/result.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vl::platform::local_pages {

// A local page as served: decoded body, MIME type, and the policy header (HTML only).
struct Page {
  std::string body;
  std::string content_type;
  std::string csp;  // empty: no Content-Security-Policy header
};

// The policy with the sources added to its script-src directive.
std::string page_csp(std::string_view csp, const std::vector<std::string>& script_sources);

// The page for an address of the local-page scheme; an error for another host or an unknown
// path.
Result<Page> serve(const AssetTable& assets, std::string_view csp, std::string_view uri);

// The address of a local page path ("index.html" -> "vlapp://app.invalid/index.html").
std::string address_of(std::string_view path);

// Registers the scheme on the web context; the assets and policy must outlive it.
void register_scheme(WebKitWebContext* context, const AssetTable* assets, const std::string* csp);

}  // namespace vl::platform::local_pages
