#pragma once
// The update checker of every update operation: the feed address with the installation's channel
// and rollout cohort, and the version rules under the managed policy.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/updater/updater.hpp"
#include "shell/mdm/managed_policy.hpp"

namespace vl::updater {

// The feed address template: the update host and the path "/{{target}}-{{arch}}/{{current_version}}",
// whose placeholders the updater fills at every check. The configured feed list holds it as it is.
extern const std::string UPDATE_FEED_TEMPLATE;

// The template and "?", after which build_updater places its query.
extern const std::string UPDATE_FEED_URL;

// feed_template + "channel=beta&" (beta only) + "cohort=N".
std::string update_feed_address(std::string_view feed_template, bool channel_beta, std::uint8_t cohort);

// Builds the checker from its parts: the address from the template, the policy's channel and the
// cohort, then the builder's feed list and the comparator bound to policy (which must outlive the
// checker). Errors: "bad update feed url: {}", or the updater's own text.
Result<platform::updater::Updater> build_updater(const shell::mdm::ManagedPolicy& policy, std::uint8_t cohort,
                                                 std::string_view feed_template,
                                                 platform::updater::Builder builder);

// The checker of the running application: MANAGED_POLICY, its rollout cohort, UPDATE_FEED_URL.
Result<platform::updater::Updater> build_updater(const platform::AppHandle& app);

}  // namespace vl::updater
