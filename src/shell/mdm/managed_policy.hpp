#pragma once
// The organisation's update policy: one JSON file for every user of the machine
// (POLICY_FILE_PATH) sets the update mode, the update channel and a pinned version. Nothing here
// fails: an unusable file or value leaves the setting concerned at its default.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/version_triplet.hpp"

namespace vl::shell::mdm {

enum class ManagedUpdateMode : std::uint8_t {
  Auto = 0,      // silent updates run (also when no mode is given)
  Manual = 1,    // silent checks skipped; the menu check and the install command work
  Disabled = 2,  // silent checks skipped; the menu check and the install command refused
};

struct VersionPin {
  enum class Kind : std::uint8_t { Unpinned = 0, Pinned = 1, Invalid = 2 };
  Kind kind = Kind::Unpinned;
  updater::VersionTriplet version;  // the one version that may be installed, when Pinned
};

struct ManagedPolicy {
  VersionPin pin;
  bool managed = false;       // the source answered at least one name, whatever the value
  bool channel_beta = false;  // true only for the beta channel
  ManagedUpdateMode update_mode = ManagedUpdateMode::Auto;
};

// A source of policy values, asked by PascalCase name ("UpdateMode", "UpdateChannel",
// "PinnedVersion"); each ask stands on its own.
class PolicySource {
 public:
  virtual ~PolicySource() = default;
  virtual std::optional<std::string> get_value(std::string_view name) const = 0;
};

// The machine's policy file. Fixed: nothing in the environment or the build changes it.
inline constexpr std::string_view POLICY_FILE_PATH = "/etc/velmora/desktop.json";

// Reads the file anew on every call: the member named like `name` with its first ASCII capital
// lowered, when the file's top-level JSON object has it as a string. Only a regular file of at
// most 64 KiB is read; anything else (a FIFO, a device, a directory) is no policy.
std::optional<std::string> read_policy_file(const std::filesystem::path& file, std::string_view name);
std::optional<std::string> read_policy_file(std::string_view name);  // the machine's policy file
// The same answer from the file's text.
std::optional<std::string> policy_value_from_text(std::string_view text, std::string_view name);

// The policy file as a source.
class PolicyFile final : public PolicySource {
 public:
  explicit PolicyFile(std::filesystem::path file) : file_(std::move(file)) {}
  std::optional<std::string> get_value(std::string_view name) const override {
    return read_policy_file(file_, name);
  }

 private:
  std::filesystem::path file_;
};

ManagedPolicy evaluate_managed_policy(const PolicySource& source);

// Builds the record from the machine's policy file and logs its mode when it is managed.
ManagedPolicy init_managed_policy();

// MANAGED_POLICY: built by its first reader (from any thread), constant afterwards.
const ManagedPolicy& managed_policy();

// "Auto", "Manual" or "Disabled".
std::string_view update_mode_name(ManagedUpdateMode mode);

}  // namespace vl::shell::mdm
