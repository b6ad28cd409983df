#pragma once
// Which offered versions the client accepts as an update, under the managed policy's pin.
#include "platform/semver.hpp"
#include "platform/updater/release.hpp"
#include "shell/mdm/managed_policy.hpp"
#include "updater/version_triplet.hpp"

namespace vl::updater {

// Unpinned: a newer version (a same-core offer by full semantic-version order, otherwise by
// triplet). Pinned: exactly the pinned triplet, when it is not the running one. Invalid: nothing.
bool accept_update_version(const shell::mdm::ManagedPolicy& policy, platform::SemVer running,
                           platform::updater::Release offered);

}  // namespace vl::updater
