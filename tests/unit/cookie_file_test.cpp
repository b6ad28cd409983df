#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A connection of the test's own, closed when dropped; statements run as they are given.
struct Database {
  sqlite3* db = nullptr;
  explicit Database(const fs::path& file) { sqlite3_open(file.c_str(), &db); }
  ~Database() { sqlite3_close(db); }
  bool run(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// A cookie database as the web view leaves it, with enough rows to span several pages.
void make_database(const fs::path& file) {
  Database d(file);
  ASSERT_TRUE(d.run("CREATE TABLE cookies (name TEXT, value TEXT)"));
  ASSERT_TRUE(d.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                    "INSERT INTO cookies SELECT 'c' || i, hex(randomblob(100)) FROM n"));
}

std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CookieFile, UsableOnlyWhenAbsentEmptyOrASoundUnlockedDatabase) {
  ScratchDir d;
  const std::string header("SQLite format 3\0", 16);
  make_database(d.dir / "database");
  d.write("header-and-garbage", header + std::string(4096, 'x'));
  d.write("empty", "");
  d.write("garbage", "not a database, but long enough for a header");
  d.write("short", "SQLite");
  fs::create_directory(d.dir / "directory");
  fs::create_symlink(d.dir / "database", d.dir / "link");
  ASSERT_EQ(::mkfifo((d.dir / "fifo").c_str(), 0600), 0);

  // Read-only, a database in write-ahead mode is read through its shared-memory index.
  make_database(d.dir / "wal");
  ASSERT_TRUE(Database(d.dir / "wal").run("PRAGMA journal_mode = WAL"));

  // A database whose table pages were overwritten past its first page.
  make_database(d.dir / "torn");
  {
    std::fstream torn(d.dir / "torn", std::ios::in | std::ios::out | std::ios::binary);
    torn.seekp(4096 + 16);
    torn << std::string(4096, '\xff');
  }

  // Another program in the middle of writing the database.
  make_database(d.dir / "locked");
  Database holder(d.dir / "locked");
  ASSERT_TRUE(holder.run("BEGIN EXCLUSIVE"));

  // A writer that ended in the middle of a transaction leaves its journal: the web view's own
  // connection rolls it back.
  make_database(d.dir / "crashed");
  const pid_t writer = ::fork();
  if (writer == 0) {
    Database w(d.dir / "crashed");
    w.run("PRAGMA cache_size = 2");
    w.run("BEGIN");
    w.run("UPDATE cookies SET value = 'new' || value");
    ::_exit(fs::exists(d.dir / "crashed-journal") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_EQ(status, 0) << "the writer left no journal";

  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {d.dir / "database", "usable"},
      {d.dir / "empty", "usable"},
      {d.dir / "absent", "usable"},
      {d.dir / "link", "usable"},
      {d.dir / "crashed", "usable"},
      {d.dir / "wal", "usable"},
      {d.dir / "new-folder" / "cookies.sqlite", "usable"},
      {d.dir / "header-and-garbage", "file is not a database"},
      {d.dir / "torn", "On tree page 2 cell 9: Offset 65535 out of range 4042..4092"},
      {d.dir / "locked", "database is locked"},
      {d.dir / "garbage", "not an SQLite database"},
      {d.dir / "short", "not an SQLite database"},
      {d.dir / "directory", "Is a directory (os error 21)"},
      {d.dir / "fifo", "not a regular file"},
      {d.dir / "garbage" / "cookies.sqlite", "its folder cannot be made: Not a directory (os error 20)"},
  };
  const auto torn = content(d.dir / "torn"), locked = content(d.dir / "locked"), wal = content(d.dir / "wal");
  const auto crashed = content(d.dir / "crashed"), journal = content(d.dir / "crashed-journal");
  for (const auto& c : cases) EXPECT_EQ(shown(check_cookie_file(c.file)), c.expected) << c.file;
  // Looked at, never made or changed.
  EXPECT_FALSE(fs::exists(d.dir / "absent"));
  EXPECT_TRUE(fs::is_directory(d.dir / "new-folder"));
  EXPECT_FALSE(fs::exists(d.dir / "new-folder" / "cookies.sqlite"));
  EXPECT_EQ(content(d.dir / "garbage"), "not a database, but long enough for a header");
  EXPECT_EQ(content(d.dir / "torn"), torn);
  EXPECT_EQ(content(d.dir / "locked"), locked);
  EXPECT_EQ(content(d.dir / "wal"), wal);
  EXPECT_EQ(content(d.dir / "crashed"), crashed);
  EXPECT_EQ(content(d.dir / "crashed-journal"), journal);
}
