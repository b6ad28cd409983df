#pragma once
// Semantic versions (SemVer 2.0.0): major.minor.patch, an optional pre-release and optional build
// metadata. Ordering is precedence, with build metadata as a final tie-breaker so that the order
// is total (two versions compare equal only when their texts are equal).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vl::platform {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  // Parses the strict SemVer 2.0.0 form ("1.2.3-rc.1+build.5"); no blanks, no "v".
  static Result<SemVer> parse(std::string_view text);

  std::string to_string() const;
};

// Pre-release precedence of SemVer 2.0.0 (no pre-release ranks above any).
std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Build metadata: none ranks lowest; all-digit identifiers by value (more leading zeros rank
// higher at equal value) and below any other; others bytewise; the longer list ranks higher.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Core, then pre-release, then build metadata.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
bool operator==(const SemVer& a, const SemVer& b);

}  // namespace vl::platform
