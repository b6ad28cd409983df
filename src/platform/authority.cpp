/*
 * Builds and applies the permission table that decides whether a page may call a command.
 * resolve_grants expands each capability's named permissions through the manifests into allowed
 * and denied command keys, adding one grant per origin of the capability.
 * PermissionAuthority::check parses the calling page's address and decides whether the page is
 * local. It then looks for a grant under the called key whose origin and window-label patterns
 * agree, and a denying grant wins over any allowing one. UrlPattern and glob_matches provide the
 * address and label matching.
 */
#include "platform/authority.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/url/url.hpp"

namespace vl::platform {

namespace {

// The parts of an absolute address that a grant looks at.
struct PageAddress {
  std::string scheme;
  bool has_userinfo = false;
  std::string host;
  std::optional<std::uint16_t> port;  // none: no port, or the scheme's default
  std::string path;
  // Recorded only so that compile can refuse a pattern carrying a query or fragment; matches
  // ignores these parts of a page's address.
  bool has_query_or_fragment = false;
};

// Page addresses come from the web view's own serialisation (location.href).
std::optional<PageAddress> parse_address(std::string_view text) {
  // Text containing an embedded NUL is refused before it reaches the URL parser.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  PageAddress a;
  a.scheme = url->scheme();
  a.has_userinfo = !url->username().empty() || !url->password().empty();
  a.host = url->host();
  a.port = url->port();
  a.path = url->path();
  a.has_query_or_fragment = url->query().has_value() || url->fragment().has_value();
  return a;
}

}  // namespace

// When a literal or '?' fails, the most recent '*' swallows one more label byte and matching
// resumes after it. For "a*c" against "abcc", the star first takes "b" and the first c matches.
// The second c is then left unmatched, so the star takes "bc" and the last c matches.
bool glob_matches(std::string_view pattern, std::string_view label) {
  // Iterative wildcard match with one backtrack point: linear enough for labels and paths.
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[s])) {
      ++p, ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto address = parse_address(text);
  if (!address) return fail(fmt::format("`{}` is not an absolute address", text));
  if (address->scheme != "https") return fail(fmt::format("`{}` is not an https address", text));
  if (address->has_userinfo) return fail(fmt::format("`{}` holds user info", text));
  if (address->host.empty()) return fail(fmt::format("`{}` has no host", text));
  if (address->host.find_first_of("*?") != std::string::npos)
    return fail(fmt::format("`{}` has a wildcard host", text));
  if (address->has_query_or_fragment)
    return fail(fmt::format("`{}` names a query or a fragment", text));
  UrlPattern p;
  p.text_ = std::string(text);
  p.scheme_ = address->scheme;
  p.host_ = address->host;
  p.port_ = address->port;
  // An empty path, or just "/", means any path.
  p.path_ = (address->path.empty() || address->path == "/") ? "*" : address->path;
  return p;
}

bool UrlPattern::matches(std::string_view url) const {
  auto a = parse_address(url);
  // A page address with user info never matches, even when scheme, host and port agree.
  if (!a || a->has_userinfo) return false;
  return a->scheme == scheme_ && a->host == host_ && a->port == port_ && glob_matches(path_, a->path);
}

Result<GrantTable> resolve_grants(const ManifestTable& manifests, std::span<const Capability> capabilities) {
  GrantTable table;
  for (const Capability& cap : capabilities) {
    // A capability needs at least one window or webview pattern, and later at least one origin.
    // check can only agree through those label patterns and origins.
    if (cap.windows.empty() && cap.webviews.empty())
      return fail(fmt::format("capability {} names no window", cap.identifier));
    for (const auto& w : cap.windows)
      if (w.empty()) return fail(fmt::format("capability {} has an empty window pattern", cap.identifier));
    for (const auto& w : cap.webviews)
      if (w.empty()) return fail(fmt::format("capability {} has an empty webview pattern", cap.identifier));
    if (!cap.local && cap.remote_urls.empty())
      return fail(fmt::format("capability {} names no page origin", cap.identifier));

    std::vector<GrantOrigin> origins;
    if (cap.local) origins.push_back(GrantOrigin{.local = true, .url = std::nullopt});
    for (const auto& text : cap.remote_urls) {
      auto pattern = UrlPattern::compile(text);
      if (!pattern) return fail(fmt::format("capability {}: {}", cap.identifier, pattern.error()));
      origins.push_back(GrantOrigin{.local = false, .url = std::move(*pattern)});
    }

    // Expand every named permission to the command keys it allows or denies.
    std::vector<std::pair<std::string, const Permission*>> resolved;
    auto add_permission = [&](const std::string& manifest_key, const std::string& id) -> Status {
      auto m = manifests.find(manifest_key);
      if (m == manifests.end()) return fail(fmt::format("unknown permission manifest {}", manifest_key));
      auto p = m->second.permissions.find(id);
      if (p == m->second.permissions.end())
        return fail(fmt::format("unknown permission {} of manifest {}", id, manifest_key));
      resolved.emplace_back(manifest_key, &p->second);
      return {};
    };
    for (const std::string& name : cap.permissions) {
      // The last colon splits the manifest from the id: "core:window:allow-x" gives manifest
      // "core:window" and id "allow-x". A name without a colon is looked up in the application
      // manifest.
      const auto colon = name.rfind(':');
      const std::string manifest_key = colon == std::string::npos ? std::string(app_manifest_key) : name.substr(0, colon);
      const std::string id = colon == std::string::npos ? name : name.substr(colon + 1);
      // The id "default" expands to each member of that manifest's default set. A missing manifest
      // or a missing set fails the whole resolution.
      if (id == "default") {
        auto m = manifests.find(manifest_key);
        if (m == manifests.end() || !m->second.default_set)
          return fail(fmt::format("manifest {} has no default set", manifest_key));
        for (const auto& member : m->second.default_set->permissions)
          if (auto s = add_permission(manifest_key, member); !s) return fail(s.error());
      } else if (auto s = add_permission(manifest_key, id); !s) {
        return fail(s.error());
      }
    }

    // Application commands keep their bare names. Other commands become plugin:<area>|<command>
    // with a leading "core:" dropped, so "core:window" with start_dragging gives
    // "plugin:window|start_dragging".
    auto key_of = [](const std::string& manifest_key, const std::string& command) {
      if (manifest_key == app_manifest_key) return command;
      std::string_view area = manifest_key;
      if (area.starts_with("core:")) area.remove_prefix(5);
      return fmt::format("plugin:{}|{}", area, command);
    };
    for (const auto& [manifest_key, permission] : resolved) {
      for (const GrantOrigin& origin : origins) {
        // One grant is added per resolved permission, origin and command. A capability with the
        // local origin and two remote patterns therefore lists three grants under each of its
        // command keys.
        const CommandGrant grant{origin, cap.windows, cap.webviews};
        for (const auto& c : permission->allowed_commands) table.allowed[key_of(manifest_key, c)].push_back(grant);
        for (const auto& c : permission->denied_commands) table.denied[key_of(manifest_key, c)].push_back(grant);
      }
    }
  }
  return table;
}

ManifestTable shell_manifests() {
  PermissionManifest window;
  window.permissions["allow-start-dragging"] = Permission{"allow-start-dragging", {"start_dragging"}, {}};
  window.permissions["deny-start-dragging"] = Permission{"deny-start-dragging", {}, {"start_dragging"}};
  ManifestTable table;
  table["core:window"] = std::move(window);
  return table;
}

PermissionAuthority::PermissionAuthority(GrantTable grants, LocalPages local)
    : grants_(std::move(grants)), local_(std::move(local)) {}

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Status PermissionAuthority::check(const CommandCall& call) const {
  const auto page = parse_address(call.page_url);
  // A local page needs the exact scheme and host, no user info, no explicit port, and a non-empty
  // configured scheme. With an empty LocalPages scheme, no page counts as local.
  const bool local = page && page->scheme == local_.scheme && page->host == local_.host && !page->has_userinfo &&
                     !page->port && !local_.scheme.empty();
  auto agrees = [&](const CommandGrant& g) {
    if (!page) return false;
    // Local grants accept only local pages and remote grants only non-local ones, so a local page
    // never qualifies through a remote pattern.
    const bool origin_ok = g.origin.local ? local : (!local && g.origin.url && g.origin.url->matches(call.page_url));
    if (!origin_ok) return false;
    // One web view per window: the web view carries its window's label.
    const auto label_ok = [&](const std::string& pattern) { return glob_matches(pattern, call.window_label); };
    // A grant agrees when the window label matches any of its webview patterns or any of its
    // window patterns.
    return std::ranges::any_of(g.webview_patterns, label_ok) || std::ranges::any_of(g.window_patterns, label_ok);
  };
  // Denial is checked first, so one agreeing deny refuses the call even when an allow also agrees.
  // A key with no agreeing allow entry is refused with the same text.
  if (auto d = grants_.denied.find(call.command); d != grants_.denied.end() && std::ranges::any_of(d->second, agrees))
    return fail(not_allowed_text(call.command));
  auto a = grants_.allowed.find(call.command);
  if (a == grants_.allowed.end() || !std::ranges::any_of(a->second, agrees)) return fail(not_allowed_text(call.command));
  return {};
}

Authority make_authority_check(PermissionAuthority authority) {
  // Every copy of the returned function shares the one authority, so copying the check does not
  // copy the grant table.
  auto shared = std::make_shared<const PermissionAuthority>(std::move(authority));
  return [shared](const CommandCall& call) { return shared->check(call); };
}

}  // namespace vl::platform
