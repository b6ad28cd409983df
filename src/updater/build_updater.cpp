/*
 * Assembles the update checker. The feed address is the template plus a query holding the optional
 * beta channel and the cohort. That address is parsed as a URL and set as the builder's only
 * endpoint. The checker also gets a comparator that applies the version rules under the policy.
 */
#include "updater/build_updater.hpp"

#include <fmt/format.h>
#include <vl_settings.hpp>

#include "platform/url/url.hpp"
#include "updater/version_rules.hpp"

namespace vl::updater {

const std::string UPDATE_FEED_TEMPLATE = std::string(settings::VL_UPDATE_HOST) + "/{{target}}-{{arch}}/{{current_version}}";
// The trailing "?" lets update_feed_address append the query directly: with beta on and cohort 7,
// the address ends "?channel=beta&cohort=7".
const std::string UPDATE_FEED_URL = UPDATE_FEED_TEMPLATE + "?";

std::string update_feed_address(std::string_view feed_template, bool channel_beta, std::uint8_t cohort) {
  std::string query;
  if (channel_beta) query += fmt::format("channel={}&", "beta");
  // The cohort is written as a decimal number, so 42 gives "cohort=42".
  query += fmt::format("cohort={}", unsigned(cohort));
  return std::string(feed_template) + query;
}

Result<platform::updater::Updater> build_updater(const shell::mdm::ManagedPolicy& policy, std::uint8_t cohort,
                                                 std::string_view feed_template,
                                                 platform::updater::Builder builder) {
  auto address = platform::Url::parse(update_feed_address(feed_template, policy.channel_beta, cohort));
  // A parse failure becomes "bad update feed url: " followed by the parser's error.
  if (!address) return fail(fmt::format("bad update feed url: {}", address.error()));
  if (auto set = builder.set_endpoints({address->href()}); !set) return fail(set.error());
  // policy is captured by reference, so it must outlive the built checker.
  builder.set_version_comparator([&policy](platform::SemVer running, platform::updater::Release offered) {
    return accept_update_version(policy, std::move(running), std::move(offered));
  });
  return builder.build();
}

}  // namespace vl::updater
