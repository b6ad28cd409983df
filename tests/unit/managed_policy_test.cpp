/*
 * Checks how managed update policy is read from a JSON file and turned into a ManagedPolicy. Files
 * are written into a temporary directory and read through PolicyFile or read_policy_file, and each
 * result is checked field by field. RecordingSource stands in for the file, so
 * evaluate_managed_policy can be fed exact values and the names it asks for can be checked in
 * order. The last test checks that managed_policy() hands back one object for the process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/mdm/managed_policy.hpp"
#include "support/fifo_reader.hpp"

namespace fs = std::filesystem;
using namespace vl::shell::mdm;

namespace {

struct PolicyDir {
  // The directory name carries the process id, so two test processes never share it; each test
  // makes it anew and removes it when done.
  fs::path dir = fs::temp_directory_path() / ("vl-policy-" + std::to_string(::getpid()));
  PolicyDir() { fs::create_directories(dir); }
  ~PolicyDir() { fs::remove_all(dir); }
  fs::path write(std::string_view name, std::string_view text) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// A source that remembers what it was asked.
struct RecordingSource : PolicySource {
  std::map<std::string, std::string> values;
  // Mutable because get_value is const; every lookup is recorded in call order, including names
  // that have no value.
  mutable std::vector<std::string> asked;
  std::optional<std::string> get_value(std::string_view name) const override {
    asked.emplace_back(name);
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

TEST(ManagedPolicy, FilesWithoutUsablePolicyGiveTheDefaults) {
  PolicyDir d;
  std::pair<const char*, std::optional<std::string>> files[] = {
      {"missing", std::nullopt},   {"empty", ""},           {"syntax", "{\"updateMode\": \"disabled\""},
      {"array", "[\"disabled\"]"}, {"string", "\"beta\""},  {"object", "{}"},
      {"number", "{\"updateMode\": 2, \"updateChannel\": true, \"pinnedVersion\": null}"},
      {"capital", "{\"UpdateMode\": \"disabled\", \"PinnedVersion\": \"1.2.3\"}"},
      {"latin1", "{\"updateMode\": \"disabl\xe9\"}"},
  };
  for (const auto& [name, text] : files) {
    // A null text means no file is written, so "missing" reads a path that does not exist.
    fs::path p = text ? d.write(name, *text) : d.dir / name;
    ManagedPolicy policy = evaluate_managed_policy(PolicyFile(p));
    // No file here holds a usable member: "capital" shows names are matched by case, "number" that
    // non-string values are not taken, "latin1" that invalid UTF-8 is not taken.
    EXPECT_FALSE(policy.managed) << name;
    EXPECT_FALSE(policy.channel_beta) << name;
    EXPECT_EQ(policy.update_mode, ManagedUpdateMode::Auto) << name;
    EXPECT_EQ(policy.pin.kind, VersionPin::Kind::Unpinned) << name;
  }
  // The directory itself is not a regular file, so no value comes back.
  EXPECT_FALSE(read_policy_file(d.dir, "UpdateMode").has_value());  // a directory
}

TEST(ManagedPolicy, OnlyASmallRegularFileIsRead) {
  PolicyDir d;
  const std::string disabled = R"({"updateMode": "disabled"})";
  // Trailing spaces keep the JSON valid while fixing the file's size: padded(65536) sits exactly
  // at the inclusive 64 KiB bound, padded(65537) is one byte past it.
  const auto padded = [&](size_t size) { return disabled + std::string(size - disabled.size(), ' '); };
  const fs::path fifo = d.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(d.write("target", disabled), d.dir / "link");
  struct Case {
    fs::path path;
    std::optional<std::string> mode;
  } cases[] = {
      {d.write("at-bound", padded(64 * 1024)), "disabled"},
      {d.write("over-bound", padded(64 * 1024 + 1)), std::nullopt},
      {d.dir / "link", "disabled"},
      {fifo, std::nullopt},
      {"/dev/null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto mode = vl::test::read_meeting_fifo(fifo, [&] { return read_policy_file(c.path, "UpdateMode"); });
    EXPECT_EQ(mode, c.mode) << c.path;
  }
}

TEST(ManagedPolicy, ReadsEachMemberByItsLowerCamelName) {
  PolicyDir d;
  fs::path p = d.write("p.json", R"({"\u0075pdateMode": " x\ty ", "updateChannel": "beta", "7up": "s", "ü": "u"})");
  EXPECT_EQ(read_policy_file(p, "UpdateMode"), " x\ty ");  // escaped name decoded, value untrimmed
  EXPECT_EQ(read_policy_file(p, "updateChannel"), "beta");
  // A name that already starts in lower case, or with no ASCII letter, is looked up unchanged; an
  // empty name matches nothing.
  EXPECT_EQ(read_policy_file(p, "7up"), "s");
  EXPECT_EQ(read_policy_file(p, "ü"), "u");
  EXPECT_FALSE(read_policy_file(p, "").has_value());
  EXPECT_FALSE(read_policy_file(p, "PinnedVersion").has_value());
}

TEST(ManagedPolicy, EvaluatesModesChannelsAndPins) {
  using K = VersionPin::Kind;
  using M = ManagedUpdateMode;
  // Any value present makes the policy managed. The mode is trimmed, including U+00A0 and U+3000,
  // and ASCII lower-cased; "disabled" and "auto" pick those modes, while anything else, even empty
  // or "automatic", gives Manual. The channel is beta only when the trimmed, lower-cased value is
  // exactly "beta". A pin may have a leading v and a pre-release suffix but needs three parts, so
  // "24.1" is Invalid; a blank pin is unpinned.
  struct Case {
    std::map<std::string, std::string> values;
    bool managed;
    M mode;
    bool beta;
    K pin;
    vl::updater::VersionTriplet pinned{};
  } cases[] = {
      {{{"UpdateMode", " DISABLED \n"}}, true, M::Disabled, false, K::Unpinned},
      {{{"UpdateMode", "Manual"}}, true, M::Manual, false, K::Unpinned},
      {{{"UpdateMode", "automatic"}}, true, M::Manual, false, K::Unpinned},
      {{{"UpdateMode", ""}}, true, M::Manual, false, K::Unpinned},
      {{{"UpdateMode", "\u00a0auto\u3000"}}, true, M::Auto, false, K::Unpinned},
      {{{"UpdateMode", "ＡＵＴＯ"}}, true, M::Manual, false, K::Unpinned},  // only ASCII is lower-cased
      {{{"UpdateChannel", "BETA"}}, true, M::Auto, true, K::Unpinned},
      {{{"UpdateChannel", "beta "}}, true, M::Auto, true, K::Unpinned},
      {{{"UpdateChannel", "beta2"}}, true, M::Auto, false, K::Unpinned},
      {{{"UpdateChannel", "beta-channel"}}, true, M::Auto, false, K::Unpinned},
      {{{"PinnedVersion", "v24.1.0"}}, true, M::Auto, false, K::Pinned, {24, 1, 0}},
      {{{"PinnedVersion", "24.1.0-rc.1"}}, true, M::Auto, false, K::Pinned, {24, 1, 0}},
      {{{"PinnedVersion", "24.1"}}, true, M::Auto, false, K::Invalid},
      {{{"PinnedVersion", "   "}}, true, M::Auto, false, K::Unpinned},
      {{}, false, M::Auto, false, K::Unpinned},
  };
  for (const auto& c : cases) {
    RecordingSource source;
    source.values = c.values;
    ManagedPolicy p = evaluate_managed_policy(source);
    std::string label = c.values.empty() ? "none" : c.values.begin()->first + "=" + c.values.begin()->second;
    EXPECT_EQ(p.managed, c.managed) << label;
    EXPECT_EQ(p.update_mode, c.mode) << label;
    EXPECT_EQ(p.channel_beta, c.beta) << label;
    EXPECT_EQ(p.pin.kind, c.pin) << label;
    if (c.pin == K::Pinned) EXPECT_EQ(p.pin.version, c.pinned) << label;
    // All three names are asked for, in this order, even when none has a value.
    EXPECT_EQ(source.asked, (std::vector<std::string>{"UpdateMode", "UpdateChannel", "PinnedVersion"}));
  }
}

TEST(ManagedPolicy, AFileWithAllThreeMembers) {
  PolicyDir d;
  fs::path p = d.write("all.json", R"({"updateMode":"manual","updateChannel":"Beta","pinnedVersion":"v25.0.1","x":1})");
  ManagedPolicy policy = evaluate_managed_policy(PolicyFile(p));
  EXPECT_TRUE(policy.managed);
  EXPECT_EQ(policy.update_mode, ManagedUpdateMode::Manual);
  EXPECT_TRUE(policy.channel_beta);
  EXPECT_EQ(policy.pin.kind, VersionPin::Kind::Pinned);
  // Member order and the unknown member "x" change nothing, and "Beta" still counts as beta.
  EXPECT_EQ(policy.pin.version, (vl::updater::VersionTriplet{25, 0, 1}));
}

TEST(ManagedPolicy, IsBuiltOnceForTheProcess) {
  const ManagedPolicy* first = &managed_policy();
  EXPECT_EQ(first, &managed_policy());
  EXPECT_EQ(update_mode_name(ManagedUpdateMode::Auto), "Auto");
  EXPECT_EQ(update_mode_name(ManagedUpdateMode::Manual), "Manual");
  EXPECT_EQ(update_mode_name(ManagedUpdateMode::Disabled), "Disabled");
}
