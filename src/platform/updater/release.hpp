#pragma once
// The release an update feed offers: its version, where its package lies, the package's minisign
// signature, and the feed's whole answer.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "platform/semver.hpp"

namespace vl::platform::updater {

struct Release {
  SemVer version;
  std::string download_url;  // https address of the package
  std::string signature;     // base64 of the package's .minisig file
  nlohmann::json data;       // the feed's answer, as received
};

// Decides whether an offered release is an update to take, given the running version. Called from
// any thread, any number of times.
using VersionComparator = std::function<bool(SemVer running, Release offered)>;

}  // namespace vl::platform::updater
