#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "support/fifo_reader.hpp"
#include "updater/install_id.hpp"

namespace fs = std::filesystem;
using vl::updater::load_install_id;
using vl::updater::rollout_cohort;

namespace {

struct DataDir {
  fs::path dir = fs::temp_directory_path() / ("vl-install-id-" + std::to_string(::getpid())) / "example.app";
  ~DataDir() { fs::remove_all(dir.parent_path()); }
  fs::path file() const { return dir / "install-id"; }
  void write(std::string_view text) const {
    fs::create_directories(dir);
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

bool lower_hex_id(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(RolloutCohort, KnownIdsGiveKnownCohorts) {
  struct Case {
    std::string stored;
    std::uint8_t cohort;
  } cases[] = {
      {std::string(32, '0'), 32},
      {std::string(32, 'f'), 53},
      {std::string(32, 'F'), 21},  // used as stored: capitals hash differently
      {std::string(32, '0') + "\n", 32},
      {" \t" + std::string(32, 'f') + "\r\n", 53},
  };
  for (const auto& c : cases) {
    DataDir d;
    d.write(c.stored);
    EXPECT_EQ(rollout_cohort(d.dir), c.cohort) << c.stored;
    EXPECT_EQ(d.read(), c.stored) << "a valid id is never rewritten";
  }
}

TEST(InstallId, MalformedFilesAreReplacedByANewLowerCaseId) {
  for (std::string bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "G", std::string(""),
                          std::string(30, 'a') + "\xff\xfe", std::string(16, 'a') + " " + std::string(15, 'a')}) {
    DataDir d;
    d.write(bad);
    auto id = load_install_id(d.dir);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(lower_hex_id(*id)) << *id;
    EXPECT_EQ(d.read(), *id) << "stored without a line end";
    EXPECT_EQ(load_install_id(d.dir), id) << "and kept from then on";
  }
}

TEST(InstallId, OnlyASmallRegularFileIsRead) {
  const std::string id(32, 'a');
  const auto link_to_id = [&](const DataDir& d) {
    std::ofstream(d.dir / "kept", std::ios::binary) << id;
    fs::create_symlink(d.dir / "kept", d.file());
  };
  struct Case {
    const char* what;
    std::function<void(const DataDir&)> make;
    bool kept;
  } cases[] = {
      {"at the bound", [&](const DataDir& d) { d.write(id + std::string(4096 - 32, ' ')); }, true},
      {"over the bound", [&](const DataDir& d) { d.write(id + std::string(4096 - 31, ' ')); }, false},
      {"a link to an id", link_to_id, true},
      {"a FIFO", [](const DataDir& d) { ASSERT_EQ(::mkfifo(d.file().c_str(), 0600), 0); }, false},
  };
  for (const auto& c : cases) {
    DataDir d;
    fs::create_directories(d.dir);
    c.make(d);
    auto loaded = vl::test::read_meeting_fifo(d.file(), [&] { return load_install_id(d.dir); });
    ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error();
    if (c.kept) {
      EXPECT_EQ(*loaded, id) << c.what;
    } else {
      EXPECT_NE(*loaded, id) << c.what;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.file()))) << c.what << ": replaced by a file";
      EXPECT_EQ(d.read(), *loaded) << c.what;
    }
  }
}

TEST(InstallId, AMissingDirectoryIsCreatedWithTheFile) {
  DataDir d;
  auto id = load_install_id(d.dir);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_TRUE(lower_hex_id(*id));
  EXPECT_EQ(d.read(), *id);
  // Nothing but the id is left in the directory (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(d.dir), fs::directory_iterator()), 1);
  EXPECT_LT(rollout_cohort(d.dir), 100);
}

TEST(InstallId, AnUnusableDirectoryGivesCohort99EveryTime) {
  DataDir d;
  fs::create_directories(d.dir.parent_path());
  std::ofstream(d.dir.parent_path() / "file") << "x";
  const fs::path under_a_file = d.dir.parent_path() / "file" / "app";
  auto id = load_install_id(under_a_file);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "Not a directory (os error 20)");
  EXPECT_EQ(rollout_cohort(under_a_file), 99);
  EXPECT_EQ(rollout_cohort(under_a_file), 99);
  EXPECT_EQ(rollout_cohort(fs::path()), 99) << "no local data directory";
}

TEST(InstallId, TheFileTakesTheModeTheUmaskGives) {
  for (auto [mask, mode] : {std::pair{mode_t(077), "600"}, std::pair{mode_t(022), "644"}}) {
    DataDir d;
    const mode_t before = ::umask(mask);
    auto id = load_install_id(d.dir);
    ::umask(before);
    ASSERT_TRUE(id.has_value()) << id.error();
    struct stat st {};
    ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
    std::ostringstream octal;
    octal << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(octal.str(), mode) << "under umask " << std::oct << mask;
  }
}
