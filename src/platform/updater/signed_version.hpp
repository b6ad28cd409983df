#pragma once
// The release a package signature vouches for: its signed trusted comment must read
// "<program name> <version>", naming the offered version, so that a feed cannot offer an old,
// genuinely signed package under a newer version number.
#include <string_view>

#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace vl::platform::updater {

// The comment is the program name, white space, then the version (a leading "v" allowed), with
// white space around the whole ignored. Fails with "the update signature names no version" when
// it is not of that form for this program, and with "the update signature is for version {},
// not {}" when it names another version than the offered one.
Status check_signed_version(std::string_view trusted_comment, std::string_view program_name, const SemVer& offered);

}  // namespace vl::platform::updater
