#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/cookie_file.hpp"

namespace fs = std::filesystem;
using vl::platform::check_cookie_file;

namespace {

struct ScratchDir {
  fs::path dir = fs::temp_directory_path() / ("vl-cookie-file-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(dir); }
  ~ScratchDir() { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

std::string shown(const vl::Status& s) { return s ? "usable" : s.error(); }

std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CookieFile, UsableOnlyWhenAbsentEmptyOrADatabase) {
  ScratchDir d;
  const std::string header("SQLite format 3\0", 16);
  d.write("database", header + std::string(100, 'x'));
  d.write("empty", "");
  d.write("garbage", "not a database, but long enough for a header");
  d.write("short", "SQLite");
  d.write("header-alone", header);
  fs::create_directory(d.dir / "directory");
  fs::create_symlink(d.dir / "database", d.dir / "link");
  ASSERT_EQ(::mkfifo((d.dir / "fifo").c_str(), 0600), 0);

  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {d.dir / "database", "usable"},
      {d.dir / "header-alone", "usable"},
      {d.dir / "empty", "usable"},
      {d.dir / "absent", "usable"},
      {d.dir / "link", "usable"},
      {d.dir / "new-folder" / "cookies.sqlite", "usable"},
      {d.dir / "garbage", "not an SQLite database"},
      {d.dir / "short", "not an SQLite database"},
      {d.dir / "directory", "Is a directory (os error 21)"},
      {d.dir / "fifo", "not a regular file"},
      {d.dir / "garbage" / "cookies.sqlite", "its folder cannot be made: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(check_cookie_file(c.file)), c.expected) << c.file;
  // Looked at, never made or changed.
  EXPECT_FALSE(fs::exists(d.dir / "absent"));
  EXPECT_TRUE(fs::is_directory(d.dir / "new-folder"));
  EXPECT_FALSE(fs::exists(d.dir / "new-folder" / "cookies.sqlite"));
  EXPECT_EQ(content(d.dir / "garbage"), "not a database, but long enough for a header");
}
