/*
 * Parses the numeric core of a version text. Results compare field by field through
 * VersionTriplet's defaulted ordering.
 */
#include "updater/version_triplet.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/white_space.hpp"

namespace vl::updater {

std::optional<VersionTriplet> parse_version_triplet(std::string_view text) {
  std::string_view s = platform::trim_white_space(text);
  while (s.starts_with('v')) s.remove_prefix(1);
  // With no "-" or "+", find_first_of gives npos and substr keeps the whole rest.
  s = s.substr(0, s.find_first_of("-+"));

  std::array<std::uint64_t, 3> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t dot = s.find('.');
    bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;  // not exactly three pieces
    std::string_view piece = s.substr(0, dot);
    if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    // A piece above 2^64 - 1 makes from_chars report result_out_of_range, which fails the parse.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (!last) s.remove_prefix(dot + 1);
  }
  return VersionTriplet{parts[0], parts[1], parts[2]};
}

}  // namespace vl::updater
