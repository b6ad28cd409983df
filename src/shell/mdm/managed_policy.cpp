/*
 * Reads the organisation's update policy from a size-capped JSON file and turns its UpdateMode,
 * UpdateChannel and PinnedVersion strings into a ManagedPolicy. read_policy_file hands the file's
 * text to policy_value_from_text, which looks up one string member; evaluate_managed_policy asks a
 * PolicySource for the three values, and managed_policy keeps the first evaluation for the whole
 * process.
 */
#include "shell/mdm/managed_policy.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include "lib/log_targets.hpp"
#include "platform/regular_file.hpp"
#include "platform/white_space.hpp"

namespace vl::shell::mdm {

namespace {

// A policy is a few short members; anything near this size is not one.
constexpr std::size_t kMaxPolicyBytes = 64 * 1024;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> read_policy_file(const std::filesystem::path& file, std::string_view name) {
  auto text = platform::read_regular_file(file, kMaxPolicyBytes);
  if (!text) return std::nullopt;
  return policy_value_from_text(*text, name);
}

std::optional<std::string> policy_value_from_text(std::string_view text, std::string_view name) {
  // Text that is not valid UTF-8 or not JSON gives no value; with exceptions off, a parse failure
  // is a discarded document, not a throw.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || name.empty()) return std::nullopt;

  std::string member(name);
  // Only the first letter is lowered to find the member, so "UpdateMode" looks up "updateMode";
  // the empty name was already rejected, so member[0] exists.
  if (member[0] >= 'A' && member[0] <= 'Z') member[0] = char(member[0] - 'A' + 'a');
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(member);
  // A missing member, or one holding a number, object or other non-string, counts as absent.
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> read_policy_file(std::string_view name) {
  return read_policy_file(std::filesystem::path(POLICY_FILE_PATH), name);
}

ManagedPolicy evaluate_managed_policy(const PolicySource& source) {
  const auto mode = source.get_value("UpdateMode");
  const auto channel = source.get_value("UpdateChannel");
  const auto pinned = source.get_value("PinnedVersion");

  ManagedPolicy policy;
  // Any of the three values being present, even with unrecognised content, marks the policy
  // managed.
  policy.managed = mode || channel || pinned;

  if (mode) {
    const std::string m = ascii_lower(platform::trim_white_space(*mode));
    // Case and surrounding white space are ignored; any text other than auto or disabled, e.g.
    // "Off", becomes Manual.
    policy.update_mode = m == "auto"       ? ManagedUpdateMode::Auto
                         : m == "disabled" ? ManagedUpdateMode::Disabled
                                           : ManagedUpdateMode::Manual;
  }
  policy.channel_beta = channel && ascii_lower(platform::trim_white_space(*channel)) == "beta";
  if (pinned) {
    // A blank pin leaves the default pin; non-empty text that does not parse as a version triplet
    // is kept as Invalid rather than ignored.
    const std::string_view p = platform::trim_white_space(*pinned);
    if (!p.empty()) {
      if (auto triplet = updater::parse_version_triplet(p))
        policy.pin = {VersionPin::Kind::Pinned, *triplet};
      else
        policy.pin = {VersionPin::Kind::Invalid, {}};
    }
  }
  return policy;
}

ManagedPolicy init_managed_policy() {
  ManagedPolicy policy = evaluate_managed_policy(PolicyFile(std::filesystem::path(POLICY_FILE_PATH)));
  if (policy.managed)
    log::info(log::target::mdm, "organization-managed update policy: {}", update_mode_name(policy.update_mode));
  return policy;
}

const ManagedPolicy& managed_policy() {
  // A function-local static is initialised once, on first call, even when several threads call at
  // the same time.
  static const ManagedPolicy MANAGED_POLICY = init_managed_policy();
  return MANAGED_POLICY;
}

std::string_view update_mode_name(ManagedUpdateMode mode) {
  switch (mode) {
    case ManagedUpdateMode::Auto: return "Auto";
    case ManagedUpdateMode::Manual: return "Manual";
    case ManagedUpdateMode::Disabled: return "Disabled";
  }
  // Reached only for a value outside the three enumerators, which is reported as Auto.
  return "Auto";
}

}  // namespace vl::shell::mdm
