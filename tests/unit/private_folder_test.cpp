/*
 * Checks make_private_folder on a table of paths under a scratch folder kept per process: a folder
 * it must create, an existing open folder, a symlink to a folder, a regular file and a path
 * beneath that file. After each call it reads the permission bits of the path that should have
 * been touched. The umask is set to 022 so that parents and untouched paths have known modes. When
 * run as root, it also checks that a folder with another owner is reported as made but keeps its
 * mode.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/private_folder.hpp"

namespace fs = std::filesystem;
using vl::platform::make_private_folder;

namespace {

struct ScratchDir {
  // The process id in the name keeps parallel runs from sharing, or removing, each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vl-private-folder-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(dir); }
  ~ScratchDir() { fs::remove_all(dir); }
};

std::string shown(const vl::Status& s) { return s ? "made" : s.error(); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // lstat does not follow a final symlink, which is why the link case inspects its target
  // directly. Masking with 07777 drops the file-type bits so a mode compares directly with 0755.
  // If lstat fails, st stays zeroed and 0 is returned.
  return st.st_mode & 07777;
}

}  // namespace

TEST(PrivateFolder, OnlyTheUsersOwnFolderIsKeptToItsOwner) {
  // With umask 022, a folder made with the default 0777 becomes 0755 and "file" becomes 0644 (0666
  // & ~022).
  const mode_t old_umask = ::umask(022);
  ScratchDir d;
  fs::create_directory(d.dir / "open");
  ::chmod((d.dir / "open").c_str(), 0755);
  fs::create_directory(d.dir / "target");
  ::chmod((d.dir / "target").c_str(), 0755);
  fs::create_directory_symlink(d.dir / "target", d.dir / "link");
  std::ofstream(d.dir / "file") << "x";
  fs::create_directory(d.dir / "theirs");
  ::chmod((d.dir / "theirs").c_str(), 0755);
  const bool root = ::geteuid() == 0;
  // Only root can give a folder another owner, so the foreign-owner case runs only then.
  if (root) ASSERT_EQ(::chown((d.dir / "theirs").c_str(), 65534, 65534), 0);

  struct Case {
    fs::path folder;
    std::string expected;
    fs::path looked_at;
    mode_t mode;
  } cases[] = {
      {d.dir / "new" / "webview", "made", d.dir / "new" / "webview", 0700},
      {d.dir / "open", "made", d.dir / "open", 0700},
      // Through a link: the folder it leads to is left as it is.
      {d.dir / "link", "made", d.dir / "target", 0755},
      {d.dir / "file", "Not a directory (os error 20)", d.dir / "file", 0644},
      {d.dir / "file" / "webview", "it cannot be made: Not a directory (os error 20)", d.dir / "file", 0644},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(make_private_folder(c.folder)), c.expected) << c.folder;
    EXPECT_EQ(mode_of(c.looked_at), c.mode) << c.looked_at;
  }
  // Parents come from the ordinary 0777 request minus umask 022, giving 0755; only the last
  // component is narrowed to 0700.
  EXPECT_EQ(mode_of(d.dir / "new"), 0755u) << "a parent is made as the umask says";
  if (root) {
    EXPECT_EQ(shown(make_private_folder(d.dir / "theirs")), "made");
    EXPECT_EQ(mode_of(d.dir / "theirs"), 0755u) << "another user's folder";
  }
  ::umask(old_umask);
}
