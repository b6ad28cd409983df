/*
 * Builds the application's permission authority from capability grants written as JSON.
 * parse_capabilities checks each grant strictly (only known members, a non-empty identifier,
 * string lists, a boolean "local") and turns it into a Capability. app_manifest derives an allow
 * and a deny permission from each command name, and manifest_table places that manifest next to
 * the shell's own manifests. build_authority resolves the parsed grants against that table and
 * pairs the result with the local pages. make_authority turns a failure of the built-in grants
 * into a fatal end of the process, so it only ever returns a working authority check.
 */
#include "lib/authority.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vl_capabilities.hpp>

#include "lib/commands.hpp"
#include "platform/app.hpp"
#include "platform/fatal.hpp"

namespace vl {

namespace {

// Where the shell serves the local pages.
const platform::LocalPages local_pages{.scheme = std::string(platform::local_scheme),
                                       .host = std::string(platform::local_host)};

// Only underscores change, to hyphens; case is kept, so "bridge_info" becomes "bridge-info".
std::string kebab(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// A missing member yields an empty list when optional and a failure when required. A present
// member must be an array of strings, and the first non-string element fails the whole read. An
// empty array passes, even for "permissions".
Result<std::vector<std::string>> string_list(const nlohmann::json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail(fmt::format("missing member \"{}\"", key));
    return std::vector<std::string>{};
  }
  if (!it->is_array()) return fail(fmt::format("\"{}\" is not a list", key));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return fail(fmt::format("\"{}\" holds a value that is not a string", key));
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

platform::PermissionManifest app_manifest() {
  platform::PermissionManifest m;
  for (std::string_view name : command_names) {
    const std::string allow = "allow-" + kebab(name), deny = "deny-" + kebab(name);
    // The permission's identifier is its own key. The command name keeps its underscores:
    // "allow-bridge-info" lists "bridge_info" as allowed, and "deny-bridge-info" lists it as
    // denied.
    m.permissions[allow] = platform::Permission{allow, {std::string(name)}, {}};
    m.permissions[deny] = platform::Permission{deny, {}, {std::string(name)}};
  }
  return m;
}

platform::ManifestTable manifest_table() {
  platform::ManifestTable table = platform::shell_manifests();
  // The application's manifest is written after the shell's, so a shell entry under the same key
  // would be replaced.
  table[std::string(platform::app_manifest_key)] = app_manifest();
  return table;
}

Result<std::vector<platform::Capability>> parse_capabilities(std::string_view json) {
  // Parsing without exceptions turns malformed text into a discarded value. Malformed text and a
  // non-list therefore share one failure message.
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return fail("the capabilities are not a JSON list");
  std::vector<platform::Capability> out;
  for (const auto& entry : doc) {
    if (!entry.is_object()) return fail("a capability is not a JSON object");
    // Any member outside the seven known names rejects the whole list, so a misspelt member fails
    // instead of being silently dropped.
    for (const auto& [key, value] : entry.items())
      if (key != "identifier" && key != "description" && key != "windows" && key != "webviews" && key != "local" &&
          key != "remote" && key != "permissions")
        return fail(fmt::format("a capability has the unknown member \"{}\"", key));
    platform::Capability cap;
    auto id = entry.find("identifier");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
      return fail("a capability has no identifier");
    cap.identifier = id->get<std::string>();
    // Prefixes a failure with the grant's identifier, for example "capability main: "windows" is
    // not a list". A success passes through unchanged.
    auto in = [&](auto r) -> Result<std::vector<std::string>> {
      if (!r) return fail(fmt::format("capability {}: {}", cap.identifier, r.error()));
      return r;
    };
    auto windows = in(string_list(entry, "windows", false));
    auto webviews = in(string_list(entry, "webviews", false));
    auto remote = in(string_list(entry, "remote", false));
    auto permissions = in(string_list(entry, "permissions", true));
    // All four lists are read before any is checked, so the reported failure is the first in the
    // order windows, webviews, remote, permissions, not their order in the JSON.
    for (auto* r : {&windows, &webviews, &remote, &permissions})
      if (!*r) return fail(r->error());
    auto local = entry.find("local");
    if (local != entry.end() && !local->is_boolean())
      return fail(fmt::format("capability {}: \"local\" is not true or false", cap.identifier));
    // An absent "local" means false.
    cap.local = local != entry.end() && local->get<bool>();
    cap.windows = std::move(*windows);
    cap.webviews = std::move(*webviews);
    cap.remote_urls = std::move(*remote);
    cap.permissions = std::move(*permissions);
    out.push_back(std::move(cap));
  }
  return out;
}

Result<platform::PermissionAuthority> build_authority(std::string_view capabilities_json) {
  // Failures of parsing or of resolving the grants come back as their own text; only
  // make_authority treats them as fatal.
  auto capabilities = parse_capabilities(capabilities_json);
  if (!capabilities) return fail(capabilities.error());
  auto manifests = manifest_table();
  auto grants = platform::resolve_grants(manifests, *capabilities);
  if (!grants) return fail(grants.error());
  return platform::PermissionAuthority(std::move(*grants), local_pages);
}

platform::Authority make_authority() { return make_authority(config::capabilities_json); }

platform::Authority make_authority(std::string_view capabilities_json) {
  auto authority = build_authority(capabilities_json);
  if (!authority) platform::fatal("built-in permission grants are invalid: " + authority.error());
  return platform::make_authority_check(std::move(*authority));
}

}  // namespace vl
