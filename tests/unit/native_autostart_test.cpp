/*
 * Tests the desktop autostart entry in two parts. First, quoting a program path into an Exec
 * value. Second, writing, reading and removing the entry under a temporary XDG_CONFIG_HOME. The
 * AutostartEntry fixture creates a private directory before each test, points XDG_CONFIG_HOME at
 * it and deletes it afterwards, so every entry lands under dir_/autostart. exec_argv reads a
 * written entry back through GLib, which lets tests compare the resulting argument list with the
 * path that went in. One test runs a copy of this binary as a child process and checks that the
 * entry names the program's path after its file was replaced.
 */
#include <gtest/gtest.h>

#include "shell/native/autostart.hpp"

using vl::shell::native::autostart_exec_line;

TEST(AutostartExec, QuotesThePathForDesktopEntries) {
  struct Case {
    std::string path, exec;
  };
  for (const auto& [path, exec] : {
           Case{"/usr/bin/velmora-desktop", R"("/usr/bin/velmora-desktop")"},
           Case{"/opt/My Apps/velmora", R"("/opt/My Apps/velmora")"},
           Case{"/tmp/a\"b`c$d", R"("/tmp/a\\"b\\`c\\$d")"},
           Case{"/tmp/back\\slash", R"("/tmp/back\\\\slash")"},
           Case{"/tmp/100%/x", R"("/tmp/100%%/x")"},
           Case{"/tmp/new\nline", R"("/tmp/new\nline")"},
       }) {
    EXPECT_EQ(autostart_exec_line(path), exec) << path;
  }
  // A path that is not valid UTF-8 gives no line at all, since desktop-entry values must be UTF-8.
  EXPECT_FALSE(autostart_exec_line("/tmp/\xff"));
}

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/fifo_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::shell::native;

// The command line a session starts from the entry: the Exec value as GLib's key-file reader
// unescapes it, split by the desktop-entry quoting rules, with %% turned back into %.
std::vector<std::string> exec_argv(const fs::path& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  // Any load or parse failure gives an empty vector, which then fails against the expected
  // one-element list.
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  if (!exec || !g_shell_parse_argv(exec, &argc, &argv, nullptr)) return {};
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Each "%%" loses one %, and the search resumes one character past it so the remaining % is
    // not matched again. For example, "50%%" becomes "50%".
    for (size_t at = 0; (at = arg.find("%%", at)) != std::string::npos; ++at) arg.erase(at, 1);
    out.push_back(arg);
  }
  return out;
}

class AutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal; the directory it creates is accessible to the owner only.
    char tmpl[] = "/tmp/vl-autostart.XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Overwrite flag 1, so each test uses its own directory even though an earlier test already
    // set the variable.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Restores the write permission that UnwritablePlaceIsAnError removes; remove_all needs it to
    // delete the contents.
    chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

}  // namespace

TEST_F(AutostartEntry, EnableQueryDisable) {
  EXPECT_EQ(autostart_entry_enabled("velmora-test"), false);
  // The command mixes spaces, quotes, $HOME, a percent sign, a backslash and backticks. It must
  // come back from exec_argv as one single argument, with nothing split or expanded.
  ASSERT_TRUE(autostart_entry_write("velmora-test", "/opt/Velmora App/bin/velmora \"x\" $HOME 50% back\\slash `id`"));
  EXPECT_EQ(autostart_entry_enabled("velmora-test"), true);
  const fs::path path = dir_ / "autostart" / "velmora-test.desktop";
  EXPECT_EQ(autostart_entry_path("velmora-test"), path);
  // The entry must be exactly mode 0644.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  EXPECT_EQ(exec_argv(path), std::vector<std::string>{"/opt/Velmora App/bin/velmora \"x\" $HOME 50% back\\slash `id`"});

  ASSERT_TRUE(autostart_entry_write("velmora-test", "/usr/bin/velmora-desktop")) << "replaces";
  // After the rewrite the folder must hold one file: no second entry and no leftover temporary
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "autostart"), fs::directory_iterator()), 1)
      << "no temporary file is left";

  ASSERT_TRUE(autostart_entry_remove("velmora-test"));
  EXPECT_EQ(autostart_entry_enabled("velmora-test"), false);
  // Removing an entry that is already gone also succeeds.
  EXPECT_TRUE(autostart_entry_remove("velmora-test")) << "already gone";
}

TEST_F(AutostartEntry, UnwritablePlaceIsAnError) {
  if (geteuid() == 0) {
    // Root writes through permissions: make the place a file instead.
    std::ofstream(dir_ / "autostart") << "not a directory";
  } else {
    // Mode 0500 leaves the directory readable and searchable but not writable, so creating
    // autostart inside it fails.
    chmod(dir_.c_str(), 0500);
  }
  auto written = autostart_entry_write("velmora-test", "/usr/bin/velmora-desktop");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("could not write the autostart entry ")) << written.error();
  // The failed write must leave nothing that reads as enabled.
  EXPECT_EQ(autostart_entry_enabled("velmora-test"), false);
}

TEST_F(AutostartEntry, OnlyARegularEntryNotSwitchedOffIsEnabled) {
  const vl::platform::AppHandle app(nullptr);
  const fs::path autostart = dir_ / "autostart", path = autostart / "velmora-desktop.desktop";
  const fs::path elsewhere = dir_ / "elsewhere.desktop";
  // The inner closure captures extra by value because the outer lambda returns before the closure
  // runs. The [&] captures name locals of this test, which outlive the loop.
  const auto enabled_with = [&](const std::string& extra) {
    return [&, extra] {
      ASSERT_TRUE(autostart_set(app, true));
      // Appends to the file autostart_set just wrote, so the extra key comes after the written
      // ones.
      std::ofstream(path, std::ios::app) << extra;
    };
  };
  const auto link_to = [&](const fs::path& target) {
    return [&, target] {
      std::ofstream(elsewhere) << "[Desktop Entry]\nType=Application\nExec=velmora\n";
      // The entry itself becomes a symbolic link. elsewhere is written in both link cases, so "a
      // link to nothing" differs only in its target.
      fs::create_symlink(target, path);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    bool enabled;
  } cases[] = {
      {"as written", enabled_with(""), true},
      {"hidden", enabled_with("Hidden=true\n"), false},
      {"not hidden", enabled_with("Hidden=false\n"), true},
      {"switched off by the desktop",
       [&] { std::ofstream(path) << "[Desktop Entry]\nExec=velmora\nX-GNOME-Autostart-enabled=false\n"; }, false},
      {"a link to an entry", link_to(elsewhere), true},
      {"a link to nothing", link_to(dir_ / "nothing.desktop"), false},
      {"a directory", [&] { fs::create_directory(path); }, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty autostart folder and no elsewhere file, so one case's
    // leftovers cannot affect the next.
    fs::remove_all(autostart);
    fs::remove(elsewhere);
    fs::create_directories(autostart);
    c.make();
    auto got = vl::test::read_meeting_fifo(path, [&] { return autostart_get(app); });
    // Both sides are compared as text, so a failure shows autostart_get's error message instead of
    // a bare false.
    EXPECT_EQ(got ? (*got ? "on" : "off") : "failure: " + got.error(), c.enabled ? "on" : "off") << c.what;
  }

  // A directory in the entry's place can be switched neither way, and the failure says why.
  fs::remove_all(autostart);
  fs::create_directories(path);
  auto set = autostart_set(app, true);
  ASSERT_FALSE(set);
  // The operating system's error text follows the path after ": ".
  EXPECT_EQ(set.error(), "could not write the autostart entry " + path.string() + ": Is a directory");
  auto unset = autostart_set(app, false);
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error(), "could not remove the autostart entry " + path.string() + ": Is a directory");
}

// With a file where a folder of the entry's path should be, no entry can exist: it reads as off,
// and switching it off succeeds.
TEST_F(AutostartEntry, NoFolderForTheEntryIsOff) {
  const vl::platform::AppHandle app(nullptr);
  struct Case {
    const char* what;
    fs::path file;
  } cases[] = {
      {"the configuration folder is a file", dir_ / "config"},
      {"its autostart folder is a file", dir_ / "config" / "autostart"},
  };
  for (const auto& c : cases) {
    // Each case rebuilds config from scratch, then puts a plain file either at config itself or at
    // config/autostart.
    fs::remove_all(dir_ / "config");
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "not a folder";
    // Points XDG_CONFIG_HOME at dir_/config, overriding the fixture's value for the rest of this
    // test.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    EXPECT_EQ(autostart_get(app), false) << c.what;
    const auto off = autostart_set(app, false);
    EXPECT_TRUE(off) << c.what << ": " << (off ? "" : off.error());
    EXPECT_EQ(autostart_get(app), false) << c.what;
  }
}

// Runs in a copy of this program (see the next test): replaces its own file as an update does,
// then enables the entry.
TEST(AutostartChild, EnablesAfterAnUpdate) {
  // Skipped in ordinary runs; only the parent test sets VL_AUTOSTART_CHILD.
  if (!std::getenv("VL_AUTOSTART_CHILD")) GTEST_SKIP() << "runs only as the child of the test below";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::ofstream(self + ".new") << "the next version";
  // Renaming a new file over the running binary makes /proc/self/exe read the old path plus "
  // (deleted)". The parent expects the entry to hold the path without that suffix.
  fs::rename(self + ".new", self);
  ASSERT_EQ(fs::read_symlink("/proc/self/exe").string(), self + " (deleted)");
  ASSERT_TRUE(autostart_set(vl::platform::AppHandle(nullptr), true));
}

TEST_F(AutostartEntry, AfterAnUpdateTheEntryNamesTheProgramsPath) {
  const fs::path program = dir_ / "bin" / "velmora-desktop";
  fs::create_directories(program.parent_path());
  // The copy sits at a path this test knows, so it can compare the child's Exec value with it.
  fs::copy_file("/proc/self/exe", program);
  // The child inherits the XDG_CONFIG_HOME set by this fixture, so its entry lands in
  // dir_/autostart.
  const std::string command = "VL_AUTOSTART_CHILD=1 " + program.string() + " --gtest_filter=AutostartChild.*";
  // A non-zero status means a child assertion failed or the child could not run.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(exec_argv(dir_ / "autostart" / "velmora-desktop.desktop"), std::vector<std::string>{program.string()});
}

TEST_F(AutostartEntry, CommandsUseTheProgramsOwnPath) {
  const vl::platform::AppHandle app(nullptr);
  ASSERT_TRUE(autostart_set(app, true));
  // Enabling an entry that already exists succeeds as well.
  ASSERT_TRUE(autostart_set(app, true)) << "enabling twice is fine";
  EXPECT_EQ(autostart_get(app), true);
  // Exec must hold exactly one argument: the path /proc/self/exe points to.
  EXPECT_EQ(exec_argv(dir_ / "autostart" / "velmora-desktop.desktop"),
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});
  ASSERT_TRUE(autostart_set(app, false));
  EXPECT_EQ(autostart_get(app), false);
}
