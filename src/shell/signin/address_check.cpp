/*
 * Checks a sign-in address against the app origin, three allowed paths and the query rules for
 * each path. validate_signin_url parses the text, compares the origin and refuses credentials and
 * fragments. It then picks the SSO or OAuth query check by path and returns the parsed Url.
 */
#include "shell/signin/address_check.hpp"

#include <array>

#include "shell/signin/token_text.hpp"

namespace vl::shell::signin {

namespace {

constexpr std::string_view kSsoPath = "/api/auth/sso/authorize";
constexpr std::array<std::string_view, 2> kOauthPaths = {"/api/v1/auth/oauth/google",
                                                         "/api/v1/auth/oauth/microsoft"};
constexpr std::size_t kDesktopReqLen = 43;

bool same_origin(const platform::Url& url, const platform::Url& origin) {
  // Besides scheme, host and port, any user name, any password or a fragment, even an empty "#",
  // makes the address fail.
  return url.scheme() == origin.scheme() && !url.host().empty() && url.host() == origin.host() &&
         url.port_or_default() == origin.port_or_default() && url.username().empty() && url.password().empty() &&
         !url.fragment().has_value();
}

// desktop_req must be exactly 43 characters under is_token_text's rules.
bool is_desktop_req(std::string_view value) { return is_token_text(value, kDesktopReqLen, kDesktopReqLen); }

Status check_oauth_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return fail("missing parameter");
  // OAuth takes desktop_req as its only parameter. A bad first pair and any extra pair both fail
  // as "unexpected parameter", so ?desktop_req=X&x=1 fails.
  const auto& [name, value] = pairs.front();
  if (name != "desktop_req" || !is_desktop_req(value)) return fail("unexpected parameter");
  if (pairs.size() > 1) return fail("unexpected parameter");
  return {};
}

Status check_sso_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  bool seen_workspace = false;
  bool seen_desktop_req = false;
  for (const auto& [name, value] : pairs) {
    if (name == "workspace") {
      // Each of the two names may appear once, in either order. A repeat, an unknown name or a bad
      // value fails at once as "unexpected", before the missing check runs.
      if (seen_workspace) return fail("unexpected parameter");
      seen_workspace = true;
      if (!is_valid_workspace_slug(value)) return fail("unexpected parameter");
    } else if (name == "desktop_req") {
      if (seen_desktop_req) return fail("unexpected parameter");
      seen_desktop_req = true;
      if (!is_desktop_req(value)) return fail("unexpected parameter");
    } else {
      return fail("unexpected parameter");
    }
  }
  if (!seen_workspace || !seen_desktop_req) return fail("missing parameter");
  return {};
}

}  // namespace

Result<platform::Url> validate_signin_url(std::string_view address, const platform::Url& app_origin) {
  auto url = platform::Url::parse(address);
  if (!url) return fail("invalid url");
  if (!same_origin(*url, app_origin)) return fail("not the app origin");

  const auto& path = url->path();
  bool sso = path == kSsoPath;
  // Paths are compared as exact strings, so a trailing slash or a different case fails.
  bool oauth = path == kOauthPaths[0] || path == kOauthPaths[1];
  if (!sso && !oauth) return fail("not a sign-in path");

  // Names and values are compared in their decoded form.
  auto pairs = url->query_pairs();
  // The path decides which rule set applies; an SSO query is never tried against the OAuth rules.
  Status query_ok = sso ? check_sso_query(pairs) : check_oauth_query(pairs);
  if (!query_ok) return fail(query_ok.error());
  return std::move(*url);
}

}  // namespace vl::shell::signin
