// Feed addresses, progress percentages, the restart notice's texts and the update span.
#include <gtest/gtest.h>

#include <limits>

#include "platform/otel/tracer.hpp"
#include "updater/build_updater.hpp"
#include "updater/download_progress.hpp"
#include "updater/restart_notice.hpp"
#include "updater/silent_update.hpp"
#include "updater/update_event.hpp"
#include "vl_version.hpp"

using namespace vl::updater;
namespace otel = vl::platform::otel;

TEST(UpdateFeedAddress, CarriesTheChannelThenTheCohort) {
  const std::string tpl = "https://updates.example/{{target}}-{{arch}}/{{current_version}}?";
  struct Case {
    bool beta;
    std::uint8_t cohort;
    const char* query;
  } cases[] = {{true, 7, "channel=beta&cohort=7"}, {false, 7, "cohort=7"}, {false, 0, "cohort=0"},
               {true, 99, "channel=beta&cohort=99"}, {false, 42, "cohort=42"}};
  for (const auto& c : cases) EXPECT_EQ(update_feed_address(tpl, c.beta, c.cohort), tpl + c.query);
  EXPECT_TRUE(UPDATE_FEED_URL.ends_with("/{{target}}-{{arch}}/{{current_version}}?"));
  EXPECT_TRUE(UPDATE_FEED_URL.starts_with("https://"));
}

TEST(UpdateFeedAddress, BuildUpdaterRefusesBadAddresses) {
  vl::shell::mdm::ManagedPolicy policy;
  vl::platform::updater::Settings settings;
  auto bad = build_updater(policy, 3, "https://exa mple.invalid:99999/x?", vl::platform::updater::Builder(settings));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("bad update feed url: ")) << bad.error();
  auto http = build_updater(policy, 3, "http://updates.example/{{target}}?", vl::platform::updater::Builder(settings));
  ASSERT_FALSE(http.has_value());
  EXPECT_EQ(http.error(), "the update feed address must use https: http://updates.example/%7B%7Btarget%7D%7D?cohort=3");
}

TEST(DownloadProgress, SendsEachNewWholePercent) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Step {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> sent;
  };
  const std::vector<std::vector<Step>> runs = {
      // The first report of the process with a total is sent, even at 0.
      {{0, std::nullopt, std::nullopt}, {5, 0, std::nullopt}, {0, 1000, 0}, {0, 1000, std::nullopt},
       {10, 1000, 1}, {19, 1000, std::nullopt}, {20, 1000, 2}, {999, 1000, 99}, {1000, 1000, 100}},
      // A new download after one that reached 100 starts again at 0; beyond the total stays at 100.
      {{0, 50, 0}, {60, 50, 100}, {70, 50, std::nullopt}},
      // Overflowing received x 100 saturates before the division.
      {{0, max, 0}, {max / 50, 2, 100}, {max / 2, max / 100, std::nullopt}, {max, 3ull << 62, 1}},
      // A download that stopped at 37, then another whose first report is also 37: nothing for it.
      {{37, 100, 37}, {37, 100, std::nullopt}, {38, 100, 38}},
  };
  LAST_PROGRESS_PERCENT = max;
  for (const auto& run : runs)
    for (const auto& s : run) {
      std::vector<nlohmann::json> events;
      report_download_progress(
          [&](std::string_view name, nlohmann::json payload) {
            EXPECT_EQ(name, "updater:progress");
            events.push_back(std::move(payload));
          },
          s.received, s.total);
      if (s.sent) {
        ASSERT_EQ(events.size(), 1u) << s.received << "/" << s.total.value_or(0);
        EXPECT_EQ(events[0].dump(), nlohmann::json({{"percent", *s.sent}}).dump());
      } else {
        EXPECT_TRUE(events.empty()) << s.received << "/" << s.total.value_or(0);
      }
    }
}

TEST(RestartNotice, TextsAndButtonsFollowTheRequiredFlag) {
  RestartNotice required = restart_notice("24.1.0", true);
  EXPECT_EQ(required.title, "Velmora update");
  EXPECT_EQ(required.message, "Velmora 24.1.0 is required to keep working with the service. The app will restart now.");
  EXPECT_EQ(required.ok_label, "Restart");
  EXPECT_FALSE(required.cancel_label.has_value());
  RestartNotice optional = restart_notice("24.1.0-rc.1", false);
  EXPECT_EQ(optional.title, "Velmora update");
  EXPECT_EQ(optional.message, "Velmora 24.1.0-rc.1 is installed. Restart to start using it.");
  EXPECT_EQ(optional.ok_label, "Restart now");
  EXPECT_EQ(optional.cancel_label, "Later");
}

TEST(SilentUpdateWait, FollowsTheCohort) {
  EXPECT_EQ(silent_update_wait(true, 0).count(), 1800);
  EXPECT_EQ(silent_update_wait(true, 99).count(), 1800);
  EXPECT_EQ(silent_update_wait(false, 0).count(), 18000);
  EXPECT_EQ(silent_update_wait(false, 50).count(), 18900);
  EXPECT_EQ(silent_update_wait(false, 99).count(), 19782);
  EXPECT_EQ(silent_update_wait(false, 255).count(), 19782);
}

TEST(UpdateEvent, RecordsOneSpanWithItsAttributes) {
  // Without a provider of the program's own the span goes to the no-op provider.
  record_update_event("check", "failed", std::nullopt, false);

  std::vector<otel::SpanData> exported;
  std::mutex mu;
  auto processor = *otel::BatchSpanProcessor::create(
      [&](const std::vector<otel::SpanData>& spans, std::chrono::milliseconds) -> vl::Status {
        std::lock_guard lock(mu);
        exported.insert(exported.end(), spans.begin(), spans.end());
        return {};
      },
      otel::BatchOptions{});
  auto provider = std::make_shared<otel::TracerProvider>(otel::Resource{}, otel::TraceIdRatioSampler(1.0),
                                                         std::move(processor));
  otel::set_global_provider(provider);
  record_update_event("check", "failed", std::nullopt, false);
  record_update_event("install", "ok", "24.1.0", true);
  ASSERT_TRUE(provider->shutdown(std::chrono::seconds(5)));
  otel::set_global_provider(otel::TracerProvider::noop());

  ASSERT_EQ(exported.size(), 2u);
  auto attributes = [](const otel::SpanData& span) {
    std::vector<std::pair<std::string, otel::AttributeValue>> out;
    for (const auto& kv : span.attributes) out.emplace_back(kv.key, kv.value);
    return out;
  };
  using A = std::vector<std::pair<std::string, otel::AttributeValue>>;
  EXPECT_EQ(exported[0].name, "desktop.update");
  EXPECT_EQ(attributes(exported[0]), (A{{"update.stage", std::string("check")},
                                        {"update.result", std::string("failed")},
                                        {"update.required", false},
                                        {"update.from_version", std::string(vl::build::PROJECT_VERSION)}}));
  EXPECT_EQ(attributes(exported[1]), (A{{"update.stage", std::string("install")},
                                        {"update.result", std::string("ok")},
                                        {"update.required", true},
                                        {"update.from_version", std::string(vl::build::PROJECT_VERSION)},
                                        {"update.to_version", std::string("24.1.0")}}));
}
