/*
 * Checks read_regular_file with a 16-byte bound on small, empty, exactly-16 and 17-byte files, a
 * symlink, a dangling symlink, a missing path, a directory, a FIFO and /dev/zero. Each expected
 * value is a text or a failure message. Every read is made through read_meeting_fifo together with
 * the scratch FIFO's path, and its result is compared with the expected one through a single
 * printed form.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/regular_file.hpp"
#include "support/fifo_reader.hpp"

namespace fs = std::filesystem;
using vl::platform::read_regular_file;

namespace {

struct ScratchDir {
  fs::path dir = fs::temp_directory_path() / ("vl-regular-file-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(dir); }
  ~ScratchDir() { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
};

// A prefix marks success and failure, so a text and an error with the same words never compare
// equal, and gtest prints a readable difference.
std::string shown(const vl::Result<std::string>& r) { return r ? "text: " + *r : "failure: " + r.error(); }

}  // namespace

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheBound) {
  ScratchDir d;
  d.write("small", "abc");
  d.write("empty", "");
  // 16 bytes equals the bound and is read; the 17-byte file fails, so the bound is inclusive.
  d.write("at-bound", std::string(16, 'x'));
  d.write("over-bound", std::string(17, 'x'));
  fs::create_directory(d.dir / "directory");
  // The symlink is followed, so it reads "abc". A dangling link reports the missing target's OS
  // error rather than a type error.
  fs::create_symlink(d.dir / "small", d.dir / "link");
  fs::create_symlink(d.dir / "missing", d.dir / "dangling");
  // A FIFO is a real non-regular file that opening could block on, which is why it is paired with
  // read_meeting_fifo.
  ASSERT_EQ(::mkfifo((d.dir / "fifo").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    vl::Result<std::string> expected;
  } cases[] = {
      {d.dir / "small", "abc"},
      {d.dir / "empty", ""},
      {d.dir / "at-bound", std::string(16, 'x')},
      {d.dir / "over-bound", vl::fail("larger than 16 bytes")},
      {d.dir / "link", "abc"},
      {d.dir / "dangling", vl::fail("No such file or directory (os error 2)")},
      {d.dir / "missing", vl::fail("No such file or directory (os error 2)")},
      {d.dir / "directory", vl::fail("not a regular file")},
      {d.dir / "fifo", vl::fail("not a regular file")},
      {"/dev/zero", vl::fail("not a regular file")},
  };
  for (const auto& c : cases) {
    auto got = vl::test::read_meeting_fifo(d.dir / "fifo", [&] { return read_regular_file(c.path, 16); });
    EXPECT_EQ(shown(got), shown(c.expected)) << c.path;
  }
}
