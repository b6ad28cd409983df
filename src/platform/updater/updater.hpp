#pragma once
// The application updater: asks an update feed whether a newer release exists, downloads its
// package, checks the package's minisign signature and puts it in place of the installed program.
//
//   Builder (settings) -> set_endpoints, set_version_comparator -> build -> Updater
//   Updater::check -> no update, or an Update -> Update::download_and_install
//
// Both steps are awaitable and run on the async runtime: the network waits hold no worker, and
// the signature check and the install (an fsync) run on the blocking pool.
//
// Every step answers success or an error with its display text. Addresses must be https, the
// package's redirects included. The package's download has a connect limit, a total limit, a
// low-speed limit and a size bound (Settings). A package is installed only when its signature
// verifies and its signed trusted comment names the offered version ("<program name> <version>").
// The package streams into a temporary file beside the installed program while a thread of its
// own digests what has been written, so memory does not grow with its size and the slower of the
// download and the digest sets the pace; the program is replaced by a rename of exactly the
// verified file, one install at a time in the process, and left untouched on any failure.
// Temporary files that interrupted installs left there, last written 10 minutes ago or more, are
// removed before the next install; the file a running install writes, in this process or another,
// never is. Only a 200 answer with at least one byte is a package.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/updater/release.hpp"

namespace vl::platform {
class AppHandle;
}

namespace vl::platform::updater {

struct Settings {
  std::string pubkey;                   // base64 of the two-line minisign public-key file
  SemVer current_version;               // the running version
  std::filesystem::path install_path;   // the installed program that an update replaces
  std::string target = "linux";         // "{{target}}"
  std::string arch;                     // "{{arch}}": the machine's architecture name
  std::string user_agent;
  // The name the signed trusted comment of a package gives before its version.
  std::string program_name;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with every request
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::hours(1)};
  // The package's connection, TCP and TLS together: a host that never finishes its handshake
  // does not hold the one install for the whole timeout.
  std::chrono::milliseconds download_connect_timeout{std::chrono::seconds(30)};
  // A download that moves less than download_low_speed bytes a second for download_stall_time
  // fails, so that a stalled server does not hold the one install for the whole timeout.
  long download_low_speed = 1024;
  std::chrono::seconds download_stall_time{60};
  // A larger package is refused ("the update package is larger than 1 GiB"): announced larger,
  // before the download; otherwise once the bytes written would pass it.
  std::uint64_t package_size_limit = std::uint64_t{1} << 30;
  std::string log_target;  // the target of the updater's own log lines (log.hpp)
  // Seams for tests that race another client with an install: called between the creation of a
  // package's temporary file and its lock, and between the checks of a leftover and its removal.
  std::function<void()> on_package_file_created;
  std::function<void(const std::filesystem::path& leftover)> on_leftover_checked;
};

// An offered update, as a check found it.
class Update {
 public:
  // Called once per received piece: the piece's length and the announced total (or none).
  using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

  const std::string& version() const { return version_; }  // the offered version, as text
  const nlohmann::json& raw_json() const { return release_.data; }
  const Release& release() const { return release_; }

  // Removes the temporary files interrupted installs left beside the installed program, creates
  // its own there, downloads the package into it (on_chunk per piece, then on_finished once the
  // whole package is in), verifies its signature and installs it. The update must outlive the
  // operation.
  asio::awaitable<Status> download_and_install(OnChunk on_chunk, std::function<void()> on_finished) const;

  Update(std::shared_ptr<const Settings> settings, Release release);

 private:
  std::shared_ptr<const Settings> settings_;
  Release release_;
  std::string version_;
};

class Updater {
 public:
  // Asks the feeds in order until one answers: none for an HTTP 204 answer or an offer the
  // comparator refuses. An offer fails the check when no update can be installed beside the
  // program ("updates cannot be installed in {folder}: {reason}"), before anything is
  // downloaded. The updater must outlive the operation.
  asio::awaitable<Result<std::optional<Update>>> check() const;
  // The feed addresses with their placeholders filled, as check requests them.
  std::vector<std::string> feed_addresses() const;

  Updater(std::shared_ptr<const Settings> settings, std::vector<std::string> endpoints, VersionComparator comparator);

 private:
  asio::awaitable<Result<std::optional<Update>>> check_one(std::string address) const;

  std::shared_ptr<const Settings> settings_;
  std::vector<std::string> endpoints_;
  VersionComparator comparator_;
};

class Builder {
 public:
  explicit Builder(Settings settings) : settings_(std::move(settings)) {}
  // Replaces the feed addresses (templates with "{{target}}", "{{arch}}", "{{current_version}}",
  // literal or percent-encoded); each must be https.
  Status set_endpoints(std::vector<std::string> urls);
  // Replaces the default comparator (offered version above the running one).
  void set_version_comparator(VersionComparator comparator) { comparator_ = std::move(comparator); }
  Result<Updater> build() const;

 private:
  Settings settings_;
  std::vector<std::string> endpoints_;
  VersionComparator comparator_;
};

// The builder of the running application: its update key and feed from the configuration, its
// package version and package name (the user agent's and the signed comments' program name), the
// program file it runs from, and the target of the updater's log lines.
Builder builder_for(const AppHandle& app, std::string log_target);

// The machine's architecture name ("x86_64").
std::string machine_arch();

// "404 Not Found"; "599 <unknown status code>" when no reason phrase is defined.
std::string status_text(long status);

}  // namespace vl::platform::updater

namespace vl::platform::updater {

// Starts the installed program anew in place of this process, with the same arguments. Returns
// only when that fails.
Status restart_application();

}  // namespace vl::platform::updater
