#include <gtest/gtest.h>

#include "platform/semver.hpp"
#include "platform/updater/signed_version.hpp"
#include "updater/version_rules.hpp"
#include "updater/version_triplet.hpp"

using vl::platform::SemVer;
using vl::shell::mdm::ManagedPolicy;
using vl::shell::mdm::VersionPin;
using vl::updater::accept_update_version;
using vl::updater::parse_version_triplet;
using vl::updater::VersionTriplet;

namespace {

SemVer v(std::string_view text) {
  auto r = SemVer::parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error();
  return r.value_or(SemVer{});
}

}  // namespace

TEST(SemVer, ParsesAndWritesTheTextForm) {
  for (std::string_view text : {"0.0.0", "3.0.2", "1.2.3-rc.1", "1.2.3+build.5", "1.2.3-alpha-1.0+001.x-y",
                                "18446744073709551615.0.0"})
    EXPECT_EQ(v(text).to_string(), text);
  for (std::string_view bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                               "v1.2.3", " 1.2.3", "1.2.3-a_b", "18446744073709551616.0.0", "1.-2.3"})
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks below the next (the SemVer 2.0.0 example chain, then build metadata).
  const char* chain[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.0+1",          "1.0.0+01",      "1.0.0+2",          "1.0.0+2.0",
                         "1.0.0+a",          "1.0.0+ab",      "1.0.0+b",          "1.0.1"};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i]));
  }
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
  EXPECT_LT(v("1.0.0-99999999999999999999999"), v("1.0.0-100000000000000000000000"));
}

TEST(VersionTriplet, ParsesTheNumericCore) {
  constexpr std::uint64_t max = UINT64_MAX;
  struct Case {
    const char* text;
    std::optional<VersionTriplet> want;
  } cases[] = {
      {"1.2.3", VersionTriplet{1, 2, 3}},
      {" \t1.2.3\n", VersionTriplet{1, 2, 3}},
      {"\u3000\u00a01.2.3\u2028", VersionTriplet{1, 2, 3}},
      {"v1.2.3", VersionTriplet{1, 2, 3}},
      {"vvv1.2.3", VersionTriplet{1, 2, 3}},
      {"V1.2.3", std::nullopt},
      {"1.2.3-rc.1+build.7", VersionTriplet{1, 2, 3}},
      {"1.2.3+build-7", VersionTriplet{1, 2, 3}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..3", std::nullopt},
      {"01.002.3", VersionTriplet{1, 2, 3}},
      {"1.2.3 beta", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"18446744073709551615.0.18446744073709551615", VersionTriplet{max, 0, max}},
      {"18446744073709551616.0.0", std::nullopt},
      {"\uff11.2.3", std::nullopt},        // fullwidth digit
      {"1.\u0662.3", std::nullopt},        // Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_triplet(c.text), c.want) << c.text;
}

TEST(AcceptUpdateVersion, FollowsTheVersionRulesAndThePin) {
  using K = VersionPin::Kind;
  auto pin = [](K kind, VersionTriplet t = {}) {
    ManagedPolicy p;
    p.pin = {kind, t};
    return p;
  };
  const ManagedPolicy unpinned = pin(K::Unpinned);
  struct Case {
    ManagedPolicy policy;
    const char* running;
    const char* offered;
    bool want;
  } cases[] = {
      {unpinned, "3.0.2", "3.0.3", true},
      {unpinned, "3.0.2", "4.0.0", true},
      {unpinned, "3.0.2", "3.0.2", false},
      {unpinned, "3.0.2", "2.9.9", false},
      {unpinned, "3.1.0-beta.1", "3.1.0", true},
      {unpinned, "3.1.0-beta.1", "3.1.0-beta.2", true},
      {unpinned, "3.1.0-beta.2", "3.1.0-beta.1", false},
      {unpinned, "3.1.0", "3.1.0-beta.1", false},
      {unpinned, "3.1.0", "3.1.0+2", true},
      {unpinned, "3.1.0-beta.1", "3.0.9", false},
      {pin(K::Pinned, {3, 0, 1}), "3.0.2", "3.0.1", true},
      {pin(K::Pinned, {3, 0, 1}), "3.0.2", "3.0.3", false},
      {pin(K::Pinned, {3, 0, 2}), "3.0.2", "3.0.2", false},
      {pin(K::Pinned, {3, 0, 2}), "3.0.2", "99.0.0", false},
      {pin(K::Pinned, {3, 1, 0}), "3.1.0-beta.1", "3.1.0", false},
      {pin(K::Pinned, {3, 1, 0}), "3.1.0", "3.1.0+2", false},
      {pin(K::Pinned, {3, 1, 0}), "3.0.2", "3.1.0-rc.1", true},
      {pin(K::Invalid), "3.0.2", "4.0.0", false},
      {pin(K::Invalid), "3.1.0-beta.1", "3.1.0", false},
  };
  for (const auto& c : cases) {
    vl::platform::updater::Release offered;
    offered.version = v(c.offered);
    EXPECT_EQ(accept_update_version(c.policy, v(c.running), offered), c.want)
        << "pin " << int(c.policy.pin.kind) << ", running " << c.running << ", offered " << c.offered;
  }
}

TEST(SignedVersion, TheTrustedCommentMustNameTheOfferedVersion) {
  const std::string none = "the update signature names no version";
  struct Case {
    std::string_view comment;
    std::string_view offered;
    std::string answer;  // empty: accepted
  } cases[] = {
      {"velmora-desktop 24.1.0", "24.1.0", ""},
      {"velmora-desktop v24.1.0", "24.1.0", ""},
      {"  velmora-desktop \t 24.1.0-beta.2 ", "24.1.0-beta.2", ""},
      {"velmora-desktop 23.0.0", "24.1.0", "the update signature is for version 23.0.0, not 24.1.0"},
      {"velmora-desktop v23.0.0", "24.1.0", "the update signature is for version 23.0.0, not 24.1.0"},
      {"velmora-desktop 24.1.0", "24.1.0-rc.1", "the update signature is for version 24.1.0, not 24.1.0-rc.1"},
      {"velmora-desktop 24.1.0+2", "24.1.0+1", "the update signature is for version 24.1.0+2, not 24.1.0+1"},
      {"velmora-desktop 24.1", "24.1.0", none},
      {"velmora-desktop 24.1.0 (stable)", "24.1.0", none},
      {"velmora-desktop24.1.0", "24.1.0", none},
      {"velmora-desktop", "24.1.0", none},
      {"velmora-desktop-beta 24.1.0", "24.1.0", none},
      {"Velmora-desktop 24.1.0", "24.1.0", none},
      {"24.1.0", "24.1.0", none},
      {"timestamp:1765700000\tfile:velmora-desktop\thashed", "24.1.0", none},
      {"", "24.1.0", none},
  };
  for (const auto& c : cases) {
    auto checked = vl::platform::updater::check_signed_version(c.comment, "velmora-desktop", v(c.offered));
    EXPECT_EQ(checked.has_value() ? "" : checked.error(), c.answer) << c.comment;
  }
  EXPECT_EQ(vl::platform::updater::check_signed_version("24.1.0", "", v("24.1.0")), vl::fail(none))
      << "no program name accepts nothing";
}
