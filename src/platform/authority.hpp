#pragma once
// The permission authority: decides, before the command handler runs, whether a page may call a
// command. Permissions name commands (manifests); grants give permissions to windows and pages
// (capabilities); both are resolved once into a table from command key to the entries that
// allow it. A call is allowed only when an entry agrees with the calling window and page.
//
// The authority knows nothing of the product: the product hands it its manifest and its
// capabilities (lib/authority.hpp).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace vl::platform {

// ---- Manifests: which commands a permission names ----

struct Permission {
  std::string identifier;  // the name grants give it; the manifest's map is keyed by it too
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  std::string identifier;   // "default" for a manifest's default set
  std::string description;  // what the set is for, for the reader of the manifest
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  // Named sets besides the default, part of a manifest's form: no manifest here has one, so a
  // grant names single permissions or a manifest's default set.
  std::map<std::string, PermissionSet> permission_sets;
};

// Manifest key -> manifest. The application's own commands stand under app_manifest_key and
// are keyed by their bare names; a shell area's commands ("core:window") are keyed
// "plugin:window|start_dragging".
using ManifestTable = std::map<std::string, PermissionManifest>;
inline constexpr std::string_view app_manifest_key = "__app-acl__";

// The manifests of what the shell itself offers to pages: of its window area, the drag of a
// window by its content (the one shell command the local pages use).
ManifestTable shell_manifests();

// ---- Grants as written ----

// One capability: the permissions it gives to pages in the named windows. A permission is
// named "allow-x" (application manifest), "core:window:allow-x" (manifest key, colon, id) or
// "core:window:default" (that manifest's default set).
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;       // glob patterns over window labels
  std::vector<std::string> webviews;      // glob patterns over webview labels
  bool local = false;                     // the shell's local pages
  std::vector<std::string> remote_urls;   // URL patterns of remote pages
  std::vector<std::string> permissions;
};

// ---- Grants resolved ----

// A remote page pattern: scheme, host and port exactly (none = the scheme's default port),
// never any user info, and a path glob; any query and any fragment.
class UrlPattern {
 public:
  // Compiles "https://host[:port]/path-glob"; "*" in the path matches any run of characters.
  static Result<UrlPattern> compile(std::string_view text);
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_, scheme_, host_, path_;
  std::optional<std::uint16_t> port_;
};

struct GrantOrigin {
  bool local = false;               // Local; otherwise Remote with the pattern
  std::optional<UrlPattern> url;
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// Resolves the capabilities against the manifests. Fails on an unknown manifest or permission,
// an empty or ill-formed window pattern, or a URL pattern that does not compile.
Result<GrantTable> resolve_grants(const ManifestTable& manifests, std::span<const Capability> capabilities);

// Where the shell serves its local pages: a page counts as local only at exactly this scheme
// and host (no user info, no port).
struct LocalPages {
  std::string scheme;
  std::string host;
};

class PermissionAuthority {
 public:
  PermissionAuthority(GrantTable grants, LocalPages local);

  // Ok, or "Command {} not allowed by ACL" with the command key as called.
  Status check(const CommandCall& call) const;

  const GrantTable& grants() const { return grants_; }

 private:
  GrantTable grants_;
  LocalPages local_;
};

// The refusal texts of the channel.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);  // the handler did not take the call

// Whole-label glob: "*" any run, "?" one byte; case-sensitive.
bool glob_matches(std::string_view pattern, std::string_view label);

// Wraps the authority for the context record.
Authority make_authority_check(PermissionAuthority authority);

}  // namespace vl::platform
