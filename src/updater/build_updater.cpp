#include "updater/build_updater.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <vl_settings.hpp>

#include <memory>

#include "updater/version_rules.hpp"

namespace vl::updater {

namespace {

// Parses the complete address; the error is the parser's text.
Result<std::string> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  char* href = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &href, 0); rc != CURLUE_OK)
    return fail(curl_url_strerror(rc));
  std::string out(href);
  curl_free(href);
  return out;
}

}  // namespace

const std::string UPDATE_FEED_URL = std::string(settings::VL_UPDATE_HOST) + "/{{target}}-{{arch}}/{{current_version}}?";

std::string update_feed_address(std::string_view feed_template, bool channel_beta, std::uint8_t cohort) {
  std::string query;
  if (channel_beta) query += fmt::format("channel={}&", "beta");
  query += fmt::format("cohort={}", unsigned(cohort));
  return std::string(feed_template) + query;
}

Result<platform::updater::Updater> build_updater(const shell::mdm::ManagedPolicy& policy, std::uint8_t cohort,
                                                 std::string_view feed_template,
                                                 platform::updater::Builder builder) {
  auto address = parse_url(update_feed_address(feed_template, policy.channel_beta, cohort));
  if (!address) return fail(fmt::format("bad update feed url: {}", address.error()));
  if (auto set = builder.set_endpoints({*address}); !set) return fail(set.error());
  builder.set_version_comparator([&policy](platform::SemVer running, platform::updater::Release offered) {
    return accept_update_version(policy, std::move(running), std::move(offered));
  });
  return builder.build();
}

}  // namespace vl::updater
