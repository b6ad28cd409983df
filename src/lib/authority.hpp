#pragma once
// The application's permission authority: its permission manifest (an "allow-" and a "deny-"
// permission for every application command), the built-in capability grants
// (config/capabilities.json) and the pages the shell serves itself.
#include <string_view>
#include <vector>

#include "platform/authority.hpp"
#include "platform/context.hpp"
#include "platform/result.hpp"

namespace vl {

// "allow-" and "deny-" followed by each command name with "_" replaced by "-".
platform::PermissionManifest app_manifest();

// The application's manifest under "__app-acl__", then the shell's own.
platform::ManifestTable manifest_table();

// Reads capability grants written as JSON (the format of config/capabilities.json).
Result<std::vector<platform::Capability>> parse_capabilities(std::string_view json);

// The authority over the manifest table and the given grants.
Result<platform::PermissionAuthority> build_authority(std::string_view capabilities_json);

// The authority over the built-in grants, for AppContext::authority. Broken built-in grants
// are a fatal invariant: the message goes to stderr and the process ends with status 101.
platform::Authority make_authority();
platform::Authority make_authority(std::string_view capabilities_json);

}  // namespace vl
