#pragma once
// The numeric core of a version text (24.1.0 of "v24.1.0-rc.1"), as the version rules and the
// pinned version of the managed policy use it.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::updater {

struct VersionTriplet {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriplet&) const = default;
};

// Trims white space, drops every leading lower-case "v", keeps what comes before the first "-"
// or "+", and reads exactly three dot-separated runs of ASCII digits that fit 64 bits.
std::optional<VersionTriplet> parse_version_triplet(std::string_view text);

}  // namespace vl::updater
