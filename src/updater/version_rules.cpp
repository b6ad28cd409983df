/*
 * Decides whether an offered release counts as an update under the managed policy's pin.
 */
#include "updater/version_rules.hpp"

namespace vl::updater {

using shell::mdm::VersionPin;

bool accept_update_version(const shell::mdm::ManagedPolicy& policy, platform::SemVer running,
                           platform::updater::Release offered) {
  const platform::SemVer& o = offered.version;
  const VersionPin pin = policy.pin;
  // When the core is the same and the policy is unpinned, full semantic-version order decides:
  // running 7.3.1-rc.1 accepts 7.3.1, because a release ranks above its pre-release.
  if (pin.kind == VersionPin::Kind::Unpinned && o.major == running.major && o.minor == running.minor &&
      o.patch == running.patch && o > running)
    return true;

  const auto r = parse_version_triplet(running.to_string());
  const auto v = parse_version_triplet(o.to_string());
  // From here on, pre-release and build tags are ignored. An equal core is refused, and so is a
  // pin naming the running version.
  if (!r || !v || *r == *v) return false;
  switch (pin.kind) {
    case VersionPin::Kind::Pinned: return *v == pin.version;
    case VersionPin::Kind::Unpinned: return *v > *r;
    case VersionPin::Kind::Invalid: return false;
  }
  return false;
}

}  // namespace vl::updater
