#pragma once
// The BLAKE2b-512 digest of a file while it is being written: a thread of its own reads back what
// the writer has published (from the page cache) and digests it, so the digest runs beside the
// writes instead of adding to their time. Memory stays one read buffer whatever the file's size.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/result.hpp"
#include "platform/updater/minisign.hpp"

namespace vl::platform::updater {

class FileDigest {
 public:
  using Digest = std::array<std::uint8_t, minisign::kDigestBytes>;

  // Digests the file open at fd from its start; fd must outlive this object, and libsodium be
  // initialised.
  explicit FileDigest(int fd);
  // Stops the thread after its current read.
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // The writer has written the file's first `length` bytes. Never blocks.
  void written(std::uint64_t length);
  // The file is the first `length` bytes: waits until they are digested and answers the digest.
  Result<Digest> finish(std::uint64_t length);

 private:
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;  // no more bytes will come
  static constexpr std::uint64_t kStep = 1 << 20;                   // bytes per wake of the thread

  void run(const std::stop_token& stop);

  const int fd_;
  std::atomic<std::uint64_t> published_{0};  // the bytes the thread may read, with kClosed
  std::uint64_t last_published_ = 0;         // the writer's own
  Digest digest_{};
  std::string error_;  // set by the thread when a read failed
  std::jthread thread_;
};

}  // namespace vl::platform::updater
