// FileDigest: the digest of a file, read back beside its writer, equals the digest of its bytes;
// a file shorter than its writer said fails; a digest given up ends at once.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>

#include <chrono>
#include <future>
#include <random>
#include <string>

#include "platform/unique_fd.hpp"
#include "platform/updater/file_digest.hpp"
#include "platform/write_all.hpp"

using vl::platform::UniqueFd;
using vl::platform::updater::FileDigest;

namespace {

FileDigest::Digest digest_of(const std::string& bytes) {
  FileDigest::Digest d{};
  crypto_generichash(d.data(), d.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  return d;
}

UniqueFd memory_file() { return UniqueFd(::memfd_create("file_digest_test", MFD_CLOEXEC)); }

}  // namespace

TEST(FileDigest, EqualsTheDigestOfTheBytesWritten) {
  ASSERT_GE(sodium_init(), 0);
  const std::size_t step = 1 << 20;  // the bytes per wake of the digest's thread
  struct Case {
    std::size_t size, piece;
  } cases[] = {{0, 1}, {1, 1}, {step - 1, 16 << 10}, {step, 16 << 10}, {step + 1, 16 << 10},
               {3 * step + 17, 16 << 10}, {3 * step + 17, 1000}, {5 * step, 5 * step}};
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    for (char& b : bytes) b = char(rng());
    auto fd = memory_file();
    ASSERT_TRUE(fd);
    FileDigest digest(fd.get());
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
      ASSERT_TRUE(vl::platform::write_all(fd.get(), std::string_view(bytes).substr(at, c.piece)));
      digest.written(std::min(bytes.size(), at + c.piece));
    }
    auto answer = digest.finish(bytes.size());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, digest_of(bytes)) << c.size << " bytes in pieces of " << c.piece;
  }
}

TEST(FileDigest, AFileShorterThanWrittenFails) {
  ASSERT_GE(sodium_init(), 0);
  auto fd = memory_file();
  ASSERT_TRUE(vl::platform::write_all(fd.get(), "four"));
  FileDigest digest(fd.get());
  EXPECT_EQ(digest.finish(5), vl::fail("could not read the update file: it is shorter than was written"));
}

TEST(FileDigest, ADigestGivenUpEndsAtOnce) {
  ASSERT_GE(sodium_init(), 0);
  auto fd = memory_file();
  ASSERT_TRUE(vl::platform::write_all(fd.get(), std::string(3 << 20, 'x')));
  auto ended = std::async(std::launch::async, [&] {
    FileDigest digest(fd.get());
    digest.written(3 << 20);  // and never finished: the rest of the file never comes
  });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
