/*
 * Digests a growing file on a background thread. The writer reports progress through written and
 * ends with finish; both store into the atomic published_, whose top bit kClosed marks the end,
 * and wake the thread, which reads the published range with pread and feeds it to libsodium's
 * generic hash. error_ and digest_ are written by the thread and read only after finish joins it.
 */
#include "platform/updater/file_digest.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace vl::platform::updater {

FileDigest::FileDigest(int fd) : fd_(fd), thread_([this](std::stop_token stop) { run(stop); }) {}

FileDigest::~FileDigest() {
  thread_.request_stop();
  published_.fetch_or(kClosed);
  published_.notify_one();
}  // thread_ joins

void FileDigest::written(std::uint64_t length) {
  // Wakes the thread at most once per MiB: a report 4096 bytes past the last publish is ignored.
  if (length - last_published_ < kStep) return;
  last_published_ = length;
  published_.store(length, std::memory_order_release);
  published_.notify_one();
}

Result<FileDigest::Digest> FileDigest::finish(std::uint64_t length) {
  published_.store(length | kClosed, std::memory_order_release);
  published_.notify_one();
  thread_.join();
  if (!error_.empty()) return fail(fmt::format("could not read the update file: {}", error_));
  return digest_;
}

void FileDigest::run(const std::stop_token& stop) {
  constexpr std::size_t kRead = 256 << 10;
  std::vector<unsigned char> buffer(kRead);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest_.size());
  std::uint64_t done = 0;
  for (;;) {
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    const std::uint64_t ready = published & ~kClosed;
    if (stop.stop_requested()) return;
    // Caught up: finish when closed, otherwise sleep until published_ changes.
    if (done == ready) {
      if (published & kClosed) break;
      published_.wait(published, std::memory_order_acquire);
      continue;
    }
    const ssize_t n = ::pread(fd_, buffer.data(), std::min<std::uint64_t>(kRead, ready - done), off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? OsError::from_errno("pread").text() : "it is shorter than was written";
      return;
    }
    crypto_generichash_update(&state, buffer.data(), std::size_t(n));
    done += std::uint64_t(n);
  }
  crypto_generichash_final(&state, digest_.data(), digest_.size());
}

}  // namespace vl::platform::updater
