/*
 * Keeps a per-installation id in the file install-id under a directory and derives the rollout
 * cohort from it. load_install_id returns the stored id when the file holds 32 hex digits.
 * Otherwise it draws 16 random bytes, writes them as lowercase hex through a temporary file and
 * rename, and returns them. rollout_cohort hashes the id with SHA-256 and takes the first byte
 * modulo 100, falling back to 99.
 */
#include "updater/install_id.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "platform/os_error.hpp"
#include "platform/regular_file.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "platform/white_space.hpp"

namespace vl::updater {

namespace {

using platform::OsError;

constexpr std::string_view kFileName = "install-id";
// The id and some white space around it; a larger file is no id.
constexpr std::size_t kMaxFileBytes = 4096;

bool is_install_id(std::string_view s) {
  // Exactly 32 hex digits in either case; a stored upper-case id is accepted as written.
  return s.size() == 32 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Creates a new file beside path, named path + "." + six random letters or digits, with the mode
// the umask leaves of 0666 (mkostemp would give 0600 whatever the umask).
Result<platform::UniqueFd, OsError> create_temporary(const std::filesystem::path& path, std::string& name) {
  // b % 62 maps each random byte to one of these 62 characters.
  static constexpr std::string_view chosen = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr int kAttempts = 100;
  // Only EEXIST, a name already taken, leads to another try, up to 100 tries; any other open error
  // is returned at once.
  for (int attempt = 0;; ++attempt) {
    std::array<unsigned char, 6> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
      return std::unexpected(OsError::from_errno("getrandom"));
    name = path.string() + ".";
    for (unsigned char b : bytes) name += chosen[b % chosen.size()];
    // O_EXCL makes open fail instead of reusing a file that already has this name.
    platform::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EEXIST || attempt + 1 == kAttempts) return std::unexpected(OsError::from_errno("open"));
  }
}

// Writes text to path through a temporary file beside it, so that a reader never sees half an id.
Result<void, OsError> write_atomically(const std::filesystem::path& path, std::string_view text) {
  std::string tmp;
  auto fd = create_temporary(path, tmp);
  if (!fd) return std::unexpected(fd.error());
  std::optional<OsError> err;
  if (auto written = platform::write_all(fd->get(), text); !written) err = written.error();
  // A close error is kept only when the write succeeded, so the first failure is the one reported.
  if (auto closed = fd->close(); !closed && !err) err = closed.error();
  // The rename replaces the target in one step, and only after the full text is written and the
  // file closed.
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = OsError::from_errno("rename");
  if (err) {
    ::unlink(tmp.c_str());
    return std::unexpected(*err);
  }
  return {};
}

}  // namespace

Result<InstallId> load_install_id(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kFileName;
  // A file that cannot be read or holds no valid id falls through to a new id.
  if (auto text = platform::read_regular_file(path, kMaxFileBytes)) {
    std::string_view id = platform::trim_white_space(*text);
    if (is_install_id(id)) return std::string(id);
  }

  // A new id is 16 random bytes as 32 lowercase hex digits, high nibble first: the byte 0xA3 gives
  // "a3".
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
    return fail("system randomness unavailable");
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 0xF];
  }

  std::error_code ec;
  // Creates any missing directories; ones that already exist are no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(OsError::from_code("create_directories", ec).text());
  // If writing fails the new id is not returned, so the next call draws another one.
  if (auto written = write_atomically(path, id); !written) return fail(written.error().text());
  return id;
}

std::uint8_t rollout_cohort(const std::filesystem::path& local_data_dir) {
  // 99 is the cohort when there is no directory or no id can be had.
  if (local_data_dir.empty()) return 99;
  auto id = load_install_id(local_data_dir);
  if (!id) return 99;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(id->data()), id->size());
  // The first digest byte modulo 100 gives 0 to 99: the byte 0xFF (255) gives 55.
  return std::uint8_t(digest[0] % 100);
}

}  // namespace vl::updater
