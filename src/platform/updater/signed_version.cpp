/*
 * Checks that a signed trusted comment names this program and exactly the offered version,
 * splitting it at its first space or tab.
 */
#include "platform/updater/signed_version.hpp"

#include <fmt/format.h>

#include "platform/white_space.hpp"

namespace vl::platform::updater {

Status check_signed_version(std::string_view trusted_comment, std::string_view program_name, const SemVer& offered) {
  constexpr std::string_view kBlanks = " \t";
  const std::string_view comment = trim_white_space(trusted_comment);
  // For "app  v1.2.3", gap is 3 and the name is "app"; the blanks after it and the "v" are then
  // dropped, leaving "1.2.3".
  const size_t gap = comment.find_first_of(kBlanks);
  if (program_name.empty() || gap == std::string_view::npos || comment.substr(0, gap) != program_name)
    return fail("the update signature names no version");
  std::string_view text = comment.substr(gap);
  text.remove_prefix(text.find_first_not_of(kBlanks));
  if (text.starts_with('v')) text.remove_prefix(1);
  auto named = SemVer::parse(text);
  if (!named) return fail("the update signature names no version");
  if (*named != offered)
    return fail(fmt::format("the update signature is for version {}, not {}", named->to_string(), offered.to_string()));
  return {};
}

}  // namespace vl::platform::updater
