#include "platform/updater/updater.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/os_error.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "platform/updater/file_digest.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/signed_version.hpp"

namespace vl::platform::updater {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Fills each placeholder in its literal form and in the form a URL parser gives braces in a path.
std::string fill_placeholders(std::string url, const Settings& s) {
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", s.current_version.to_string()}, {"target", s.target}, {"arch", s.arch}};
  for (const auto& [name, value] : values) {
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
    replace_all(url, fmt::format("%7b%7b{}%7d%7d", name), value);
  }
  return url;
}

// The value of Content-Length when it is an unsigned decimal number of 64 bits ("+" allowed).
std::optional<std::uint64_t> announced_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::string_view v = value;
    if (v.starts_with('+')) v.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// "1 GiB", "256 KiB", "1000 bytes": a size in the largest binary unit that divides it.
std::string size_text(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, std::string_view> units[] = {
      {1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const auto& [unit, name] : units)
    if (bytes != 0 && bytes % unit == 0) return fmt::format("{} {}", bytes / unit, name);
  return fmt::format("{} bytes", bytes);
}

std::vector<std::pair<std::string, std::string>> request_headers(const Settings& s, std::string_view accept) {
  auto headers = s.headers;
  bool has_accept = false;
  for (const auto& [name, _] : headers) has_accept |= strcasecmp(name.c_str(), "accept") == 0;
  if (!has_accept) headers.emplace_back("Accept", std::string(accept));
  if (!s.user_agent.empty()) headers.emplace_back("User-Agent", s.user_agent);
  return headers;
}

Result<Release> read_release(const std::string& body) {
  auto data = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded() || !data.is_object()) return fail("the update feed answer is not a JSON object");
  auto text = [&](const char* key) -> Result<std::string> {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string())
      return fail(fmt::format("the update feed answer has no text \"{}\"", key));
    return it->get<std::string>();
  };
  auto version = text("version");
  if (!version) return fail(version.error());
  std::string_view v = *version;
  if (v.starts_with('v')) v.remove_prefix(1);
  auto semver = SemVer::parse(v);
  if (!semver) return fail(fmt::format("the update feed answer has a bad version: {}", semver.error()));
  auto url = text("url");
  if (!url) return fail(url.error());
  auto signature = text("signature");
  if (!signature) return fail(signature.error());
  return Release{std::move(*semver), std::move(*url), std::move(*signature), std::move(data)};
}

// The temporary file a package downloads into, beside the program it will replace. Removed unless
// it was installed. Its name is "." + the program's file name + ".update-" + the six letters or
// digits mkostemp chooses; it is locked while it exists. Whoever removes such a file holds its
// lock from before it checks the name until after the removal, and the file's maker checks the name
// once it holds the lock, so a removal never takes a file an install has begun to write.
class PackageFile {
 public:
  static Result<PackageFile> create(const std::filesystem::path& target, const std::function<void()>& on_created) {
    const auto folder = target.parent_path().string();
    // Another client removes the file only in the moment before its lock: then make another.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      PackageFile f;
      f.path_ = (target.parent_path() / (name_prefix(target) + "XXXXXX")).string();
      f.fd_.reset(::mkostemp(f.path_.data(), O_CLOEXEC));
      if (!f.fd_) {
        const auto error = OsError::from_errno("mkostemp");
        return fail(fmt::format("updates cannot be installed in {}: {}", folder, error.text()));
      }
      if (on_created) on_created();
      if (lock(f.fd_.get()) && names(f.path_.c_str(), AT_FDCWD, f.fd_.get())) return f;
      f.fd_.reset();  // the name is another's now, or its remover's to remove: left alone
    }
    return fail(
        fmt::format("updates cannot be installed in {}: its temporary files are removed as they are made", folder));
  }

  // Removes the files an interrupted install (a quit, a crash, a power cut) left beside target:
  // regular files of this user (a symbolic link is never followed) with the temporary file's name
  // exactly, last written kLeftoverAge ago or more, that no running install holds. One that cannot
  // be removed is logged and left.
  static void remove_leftovers(const std::filesystem::path& target, std::string_view log_target,
                               const std::function<void(const std::filesystem::path&)>& on_checked) {
    struct CloseDir {
      void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> folder(::opendir(target.parent_path().c_str()));
    if (!folder) return;  // the temporary file's creation reports the folder
    const int folder_fd = ::dirfd(folder.get());
    const std::string prefix = name_prefix(target);
    while (const dirent* entry = ::readdir(folder.get())) {
      if (!is_temporary_name(entry->d_name, prefix)) continue;
      struct stat st {};
      if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          st.st_uid != ::geteuid() || is_recent(st.st_mtim))
        continue;
      // Held from the check to the removal; a file whose lock another holds is a running install's.
      UniqueFd file(::openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file || !lock(file.get()) || !names(entry->d_name, folder_fd, file.get())) continue;
      const auto path = (target.parent_path() / entry->d_name).string();
      if (on_checked) on_checked(path);
      if (::unlinkat(folder_fd, entry->d_name, 0) != 0)
        log::warn(log_target, "could not remove the leftover update file {}: {}", path,
                  OsError::from_errno("unlinkat").text());
      else
        log::info(log_target, "removed the leftover update file {}", path);
    }
  }
  PackageFile(PackageFile&&) noexcept = default;
  ~PackageFile() {
    if (fd_) ::unlink(path_.c_str());  // under the lock, which closing the file then releases
  }

  int fd() const { return fd_.get(); }

  Status write(std::string_view bytes) {
    if (auto written = write_all(fd_.get(), bytes); !written)
      return fail(fmt::format("could not write the update file: {}", written.error().text()));
    written_ += bytes.size();
    // Starts writing each finished stretch to disk while the rest arrives, so that the fsync
    // before the install has little left to wait for.
    if (written_ - flushed_ >= kFlushStretch) {
      ::sync_file_range(fd_.get(), off_t(flushed_), off_t(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
      flushed_ = written_;
    }
    return {};
  }

  // Checks the signature over the file itself (legacy form), mapped rather than read into memory.
  Status verify_whole(const minisign::PublicKey& key, const minisign::Signature& sig) const {
    const auto unreadable = [](std::string_view call) {
      return fail(fmt::format("could not read the update file: {}", OsError::from_errno(call).text()));
    };
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return unreadable("fstat");
    if (st.st_size == 0) return minisign::verify(key, sig, {});
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (map == MAP_FAILED) return unreadable("mmap");
    auto result = minisign::verify(key, sig, {static_cast<const std::uint8_t*>(map), size_t(st.st_size)});
    ::munmap(map, size_t(st.st_size));
    return result;
  }

  // Puts the file in place of target with target's permissions: one rename, so the program is
  // either the old one or exactly the verified file.
  Status install_over(const std::filesystem::path& target) {
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    const auto not_installed = [](std::string_view call) {
      return fail(fmt::format("could not install the update: {}", OsError::from_errno(call).text()));
    };
    if (::fchmod(fd_.get(), mode) != 0) return not_installed("fchmod");
    if (::fsync(fd_.get()) != 0) return not_installed("fsync");
    if (::rename(path_.c_str(), target.c_str()) != 0) return not_installed("rename");
    fd_.reset();
    if (UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
      ::fsync(dir.get());
    return {};
  }

 private:
  static constexpr std::uint64_t kFlushStretch = 8 << 20;
  static constexpr int kAttempts = 16;
  // A younger file may be another install's in the moment between its creation and its lock.
  static constexpr std::chrono::minutes kLeftoverAge{10};

  // Written less than kLeftoverAge ago, or less than that ahead of a clock that was set back since.
  static bool is_recent(const timespec& written) {
    const std::chrono::seconds age(::time(nullptr) - written.tv_sec);
    return std::chrono::abs(age) < kLeftoverAge;
  }

  static std::string name_prefix(const std::filesystem::path& target) {
    return std::string(".").append(target.filename().string()).append(".update-");
  }

  static bool is_temporary_name(std::string_view name, std::string_view prefix) {
    constexpr std::size_t kChosen = 6;  // mkostemp's letters and digits in place of "XXXXXX"
    return name.size() == prefix.size() + kChosen && name.starts_with(prefix) &&
           std::ranges::all_of(name.substr(prefix.size()), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  }

  // Takes the file's lock unless another holds it. A file system without locks lets everyone on.
  static bool lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

  // Whether name (in folder_fd, not followed) is the open file fd.
  static bool names(const char* name, int folder_fd, int fd) {
    struct stat named {}, open {};
    return ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  }

  PackageFile() = default;
  std::string path_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;  // bytes written so far
  std::uint64_t flushed_ = 0;  // bytes whose write-back has been started
};

// The one install of the process: held from the download to the install, across suspensions
// (so on whichever worker resumes the task, as no mutex allows).
class InstallTurn {
 public:
  InstallTurn() : held_(!busy().exchange(true)) {}
  ~InstallTurn() {
    if (held_) busy().store(false);
  }
  InstallTurn(const InstallTurn&) = delete;
  InstallTurn& operator=(const InstallTurn&) = delete;
  explicit operator bool() const { return held_; }

 private:
  static std::atomic<bool>& busy() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  bool held_;
};

}  // namespace

Status Builder::set_endpoints(std::vector<std::string> urls) {
  if (urls.empty()) return fail("no update feed address");
  for (const auto& url : urls)
    if (!is_https(url)) return fail(fmt::format("the update feed address must use https: {}", url));
  endpoints_ = std::move(urls);
  return {};
}

Result<Updater> Builder::build() const {
  if (endpoints_.empty()) return fail("no update feed address");
  if (auto key = minisign::parse_public_key_base64(settings_.pubkey); !key) return fail(key.error());
  if (settings_.install_path.empty()) return fail("the installed program could not be found");
  VersionComparator comparator = comparator_;
  if (!comparator) comparator = [](SemVer running, Release offered) { return offered.version > running; };
  return Updater(std::make_shared<const Settings>(settings_), endpoints_, std::move(comparator));
}

Updater::Updater(std::shared_ptr<const Settings> settings, std::vector<std::string> endpoints,
                 VersionComparator comparator)
    : settings_(std::move(settings)), endpoints_(std::move(endpoints)), comparator_(std::move(comparator)) {}

std::vector<std::string> Updater::feed_addresses() const {
  std::vector<std::string> out;
  for (const auto& e : endpoints_) out.push_back(fill_placeholders(e, *settings_));
  return out;
}

// GCC 12 takes Asio's frame allocation (its operator new and delete, which match), inlined into
// whichever of these coroutines it chooses, for a mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<std::optional<Update>>> Updater::check() const {
  Result<std::optional<Update>> last = fail("no update feed address");
  for (const auto& address : feed_addresses()) {
    last = co_await check_one(address);
    if (last) break;
  }
  co_return last;
}

asio::awaitable<Result<std::optional<Update>>> Updater::check_one(std::string address) const {
  // A feed's answer is a small JSON object.
  constexpr std::size_t kFeedBodyLimit = 1 << 20;
  http::Request request;
  request.url = std::move(address);
  request.headers = request_headers(*settings_, "application/json");
  request.timeout = settings_->check_timeout;
  request.https_only = true;
  auto response = co_await http::fetch(std::move(request), kFeedBodyLimit);
  if (!response) co_return fail(fmt::format("could not reach the update feed: {}", response.error()));
  if (response->status == 204) co_return std::optional<Update>();
  if (!is_success(response->status))
    co_return fail(fmt::format("the update feed answered with status: {}", status_text(response->status)));
  auto release = read_release(response->body);
  if (!release) co_return fail(release.error());
  if (!comparator_(settings_->current_version, *release)) co_return std::optional<Update>();
  // The install location comes first: where no update can be installed, none is offered.
  if (auto file = PackageFile::create(settings_->install_path, settings_->on_package_file_created); !file)
    co_return fail(file.error());
  co_return std::optional<Update>(Update(settings_, std::move(*release)));
}

Update::Update(std::shared_ptr<const Settings> settings, Release release)
    : settings_(std::move(settings)), release_(std::move(release)), version_(release_.version.to_string()) {}

asio::awaitable<Status> Update::download_and_install(OnChunk on_chunk, std::function<void()> on_finished) const {
  InstallTurn turn;
  if (!turn) co_return fail("another update is being installed");
  if (!is_https(release_.download_url)) co_return fail("the update package address must use https");
  auto key = minisign::parse_public_key_base64(settings_->pubkey);
  if (!key) co_return fail(key.error());
  PackageFile::remove_leftovers(settings_->install_path, settings_->log_target, settings_->on_leftover_checked);
  auto file = PackageFile::create(settings_->install_path, settings_->on_package_file_created);
  if (!file) co_return fail(file.error());

  // libsodium's functions need it initialised. Its choice of BLAKE2b code for the processor is
  // slower than the portable code on some, so the digest follows the file on a thread of its own
  // rather than on the HTTP thread: the slower of the download and the digest sets the pace.
  static const bool sodium_ready = sodium_init() >= 0;
  (void)sodium_ready;
  FileDigest digest(file->fd());
  long status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  const std::uint64_t limit = settings_->package_size_limit;
  const std::string too_large = fmt::format("the update package is larger than {}", size_text(limit));
  std::optional<std::string> refusal;  // why this side stopped the download

  http::Request request;
  request.url = release_.download_url;
  request.headers = request_headers(*settings_, "application/octet-stream");
  request.timeout = settings_->download_timeout;
  request.connect_timeout = settings_->download_connect_timeout;
  request.low_speed_bytes = settings_->download_low_speed;
  request.low_speed_time = settings_->download_stall_time;
  request.https_only = true;
  http::Sink sink;
  sink.on_response = [&](long s, const http::Headers& headers) {
    status = s;
    total = announced_length(headers);
    if (s == 200 && total && *total > limit) refusal = too_large;
    return s == 200 && !refusal;
  };
  // The pieces arrive while this task waits in the download, on the HTTP client's thread.
  sink.on_data = [&](std::string_view chunk) {
    if (chunk.size() > limit - received) {
      refusal = too_large;
      return false;
    }
    received += chunk.size();
    if (auto written = file->write(chunk); !written) {
      refusal = written.error();
      return false;
    }
    digest.written(received);
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto response = co_await http::download(std::move(request), std::move(sink));
  if (response) status = response->status;
  // Only a 200 answer carries the package: a 204, a 206 or any other is no install.
  if (status != 0 && status != 200)
    co_return fail(fmt::format("`Download request failed with status: {}`", status_text(status)));
  if (refusal) co_return fail(*refusal);
  if (!response) co_return fail(fmt::format("the update download failed: {}", response.error()));
  if (received == 0) co_return fail("the update package is empty");
  if (on_finished) on_finished();

  auto signature = minisign::parse_signature_base64(release_.signature);
  if (!signature) co_return fail(signature.error());
  // The digest's last stretch, reading the whole file back (the legacy form) and the fsync of the
  // install block.
  co_return co_await runtime::run_blocking([&]() -> Status {
    Status verified;
    if (signature->prehashed) {
      auto digested = digest.finish(received);
      if (!digested) return fail(digested.error());
      verified = minisign::verify(*key, *signature, *digested);
    } else {
      verified = file->verify_whole(*key, *signature);
    }
    if (!verified) return verified;
    if (auto named = check_signed_version(signature->trusted_comment, settings_->program_name, release_.version);
        !named)
      return named;
    return file->install_over(settings_->install_path);
  });
}
#pragma GCC diagnostic pop

std::string machine_arch() {
  struct utsname u {};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string("x86_64");
}

}  // namespace vl::platform::updater
