#include "platform/authority.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>

namespace vl::platform {

namespace {

// The parts of an absolute address that a grant looks at.
struct PageAddress {
  std::string scheme;
  bool has_userinfo = false;
  std::string host;
  std::optional<std::uint16_t> port;  // none: no port, or the scheme's default
  std::string path;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Page addresses come from the web view's own serialisation (location.href), so a strict
// RFC 3986 parse sees them as the browser does; anything it cannot parse is no page of ours.
std::optional<PageAddress> parse_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string owned(text);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) return std::nullopt;
  PageAddress a;
  a.scheme = ascii_lower(g_uri_get_scheme(uri));
  const char* userinfo = g_uri_get_userinfo(uri);
  a.has_userinfo = userinfo != nullptr;
  const char* host = g_uri_get_host(uri);
  a.host = host ? host : "";
  const gint port = g_uri_get_port(uri);
  if (port > 0 && port <= 65535 && static_cast<std::uint16_t>(port) != default_port(a.scheme))
    a.port = static_cast<std::uint16_t>(port);
  else if (port == 0 || port > 65535)
    return std::nullopt;
  a.path = g_uri_get_path(uri);
  return a;
}

}  // namespace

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
  const std::string_view rest = text.substr(text.find("//") + 2);
  if (rest.find_first_of("?#") != std::string_view::npos)
    return fail(fmt::format("`{}` names a query or a fragment", text));
  UrlPattern p;
  p.text_ = std::string(text);
  p.scheme_ = address->scheme;
  p.host_ = ascii_lower(address->host);
  p.port_ = address->port;
  // An empty path, or just "/", means any path.
  p.path_ = (address->path.empty() || address->path == "/") ? "*" : address->path;
  return p;
}

bool UrlPattern::matches(std::string_view url) const {
  auto a = parse_address(url);
  if (!a || a->has_userinfo) return false;
  return a->scheme == scheme_ && ascii_lower(a->host) == host_ && a->port == port_ && glob_matches(path_, a->path);
}

Result<GrantTable> resolve_grants(const ManifestTable& manifests, std::span<const Capability> capabilities) {
  GrantTable table;
  for (const Capability& cap : capabilities) {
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
      const auto colon = name.rfind(':');
      const std::string manifest_key = colon == std::string::npos ? std::string(app_manifest_key) : name.substr(0, colon);
      const std::string id = colon == std::string::npos ? name : name.substr(colon + 1);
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

    auto key_of = [](const std::string& manifest_key, const std::string& command) {
      if (manifest_key == app_manifest_key) return command;
      std::string_view area = manifest_key;
      if (area.starts_with("core:")) area.remove_prefix(5);
      return fmt::format("plugin:{}|{}", area, command);
    };
    for (const auto& [manifest_key, permission] : resolved) {
      for (const GrantOrigin& origin : origins) {
        const CommandGrant grant{cap.identifier, origin, cap.windows, cap.webviews};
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

PermissionAuthority::PermissionAuthority(ManifestTable manifests, GrantTable grants, LocalPages local)
    : manifests_(std::move(manifests)), grants_(std::move(grants)), local_(std::move(local)) {}

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }
std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

Status PermissionAuthority::check(const CommandCall& call) const {
  const auto page = parse_address(call.page_url);
  const bool local = page && page->scheme == local_.scheme && page->host == local_.host && !page->has_userinfo &&
                     !page->port && !local_.scheme.empty();
  auto agrees = [&](const CommandGrant& g) {
    if (!page) return false;
    const bool origin_ok = g.origin.local ? local : (!local && g.origin.url && g.origin.url->matches(call.page_url));
    if (!origin_ok) return false;
    // One web view per window: the web view carries its window's label.
    const auto label_ok = [&](const std::string& pattern) { return glob_matches(pattern, call.window_label); };
    return std::ranges::any_of(g.webview_patterns, label_ok) || std::ranges::any_of(g.window_patterns, label_ok);
  };
  if (auto d = grants_.denied.find(call.command); d != grants_.denied.end() && std::ranges::any_of(d->second, agrees))
    return fail(not_allowed_text(call.command));
  auto a = grants_.allowed.find(call.command);
  if (a == grants_.allowed.end() || !std::ranges::any_of(a->second, agrees)) return fail(not_allowed_text(call.command));
  return {};
}

Authority make_authority_check(PermissionAuthority authority) {
  auto shared = std::make_shared<const PermissionAuthority>(std::move(authority));
  return [shared](const CommandCall& call) { return shared->check(call); };
}

}  // namespace vl::platform
