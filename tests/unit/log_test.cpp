#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/log_targets.hpp"
#include "platform/log_component.hpp"
#include "platform/utf8.hpp"

namespace fs = std::filesystem;
using namespace vl::log;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vl-log-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace

TEST(LogLine, FormatIsDateTimeTargetLevelMessageInUtc) {
  struct Case {
    std::chrono::system_clock::time_point when;
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view expected;
  } cases[] = {
      {utc(2025, 3, 1, 9, 15, 2), Level::Warn, target::window, "hello",
       "[2025-03-01][09:15:02][velmora_desktop_lib::shell::window][WARN] hello\n"},
      {utc(1999, 12, 31, 23, 59, 59), Level::Error, target::lib, "", "[1999-12-31][23:59:59][velmora_desktop_lib][ERROR] \n"},
      {utc(2026, 1, 2, 0, 0, 0), Level::Info, target::updater, "a {} b",
       "[2026-01-02][00:00:00][velmora_desktop_lib::updater][INFO] a {} b\n"},
      {utc(2026, 10, 20, 3, 4, 5), Level::Debug, target::mdm, "x",
       "[2026-10-20][03:04:05][velmora_desktop_lib::shell::mdm][DEBUG] x\n"},
      {utc(2026, 10, 20, 3, 4, 5), Level::Trace, target::tray, "x",
       "[2026-10-20][03:04:05][velmora_desktop_lib::tray][TRACE] x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(c.when, c.level, c.target, c.message), c.expected);
}

TEST(LogLine, ALongLineIsCutOnACharacterBoundaryWithAMark) {
  const auto when = utc(2026, 1, 2, 0, 0, 0);
  const std::string prefix = format_line(when, Level::Info, target::window, "");
  const std::size_t room = line_size_limit - prefix.size();  // the message's bytes in a full line
  const auto repeat = [](std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  struct Case {
    const char* what;
    std::string message;
    bool cut;
  } cases[] = {
      {"exactly full", std::string(room, 'a'), false},
      {"one byte over", std::string(room + 1, 'a'), true},
      {"130 kB", std::string(130000, 'h'), true},
      // Together these put a 2-, 3- and 4-byte character across every possible cut.
      {"2-byte characters", repeat("\u00e9", 3000), true},
      {"2-byte characters, shifted", "a" + repeat("\u00e9", 3000), true},
      {"3-byte characters", repeat("\u20ac", 2000), true},
      {"3-byte characters, shifted by 1", "a" + repeat("\u20ac", 2000), true},
      {"3-byte characters, shifted by 2", "ab" + repeat("\u20ac", 2000), true},
      {"4-byte characters", repeat("\U0001F600", 2000), true},
      {"4-byte characters, shifted by 1", "a" + repeat("\U0001F600", 2000), true},
      {"4-byte characters, shifted by 2", "ab" + repeat("\U0001F600", 2000), true},
      {"4-byte characters, shifted by 3", "abc" + repeat("\U0001F600", 2000), true},
  };
  for (const auto& c : cases) {
    const std::string line = format_line(when, Level::Info, target::window, c.message);
    EXPECT_LE(line.size(), line_size_limit) << c.what;
    EXPECT_TRUE(vl::platform::is_valid_utf8(line)) << c.what;
    ASSERT_TRUE(line.starts_with(prefix.substr(0, prefix.size() - 1))) << c.what;
    std::string_view kept(line);
    kept.remove_prefix(prefix.size() - 1);
    ASSERT_TRUE(kept.ends_with("\n")) << c.what;
    kept.remove_suffix(1);
    if (!c.cut) {
      EXPECT_EQ(kept, c.message) << c.what;
      continue;
    }
    ASSERT_TRUE(kept.ends_with(cut_mark)) << c.what;
    kept.remove_suffix(cut_mark.size());
    EXPECT_TRUE(c.message.starts_with(kept)) << c.what;
    // As much as fits: less than one more character.
    EXPECT_GT(line.size() + 4, line_size_limit) << c.what;
  }
}

TEST(LogFile, CreatesMissingDirectoriesAndAppends) {
  TempDir t;
  fs::path dir = t.path / "data" / "example.id" / "logs";
  {
    LogFile f;
    ASSERT_TRUE(f.open(dir, "Velmora.log"));
    ASSERT_TRUE(f.write("one\n"));
  }
  LogFile f;
  ASSERT_TRUE(f.open(dir, "Velmora.log"));
  ASSERT_TRUE(f.write("two\n"));
  EXPECT_EQ(slurp(dir / "Velmora.log"), "one\ntwo\n");
}

TEST(LogFile, FileAtOrOverTheLimitAtStartIsDeleted) {
  struct Case {
    std::size_t existing;
    bool kept;
  } cases[] = {{0, true}, {39996, true}, {40000, false}, {50000, false}};
  for (const auto& c : cases) {
    TempDir t;
    std::ofstream(t.path / "Velmora.log") << std::string(c.existing, 'x');
    LogFile f;
    ASSERT_TRUE(f.open(t.path, "Velmora.log"));
    ASSERT_TRUE(f.write("new\n"));
    std::string content = slurp(t.path / "Velmora.log");
    // 39996 bytes + "new\n" is exactly the limit: the file is kept.
    std::string expected = c.kept ? std::string(c.existing, 'x') + "new\n" : "new\n";
    EXPECT_EQ(content, expected) << "existing " << c.existing;
  }
}

TEST(LogFile, BeginsANewFileBeforeAWriteThatWouldPassTheLimit) {
  TempDir t;
  LogFile f;
  ASSERT_TRUE(f.open(t.path, "a.log", 100));
  std::string fifty(49, 'a');
  fifty += '\n';
  ASSERT_TRUE(f.write(fifty));
  ASSERT_TRUE(f.write(fifty));  // exactly at the limit: still the same file
  EXPECT_EQ(fs::file_size(t.path / "a.log"), 100u);
  ASSERT_TRUE(f.write("b\n"));  // would pass it: the file starts again
  EXPECT_EQ(slurp(t.path / "a.log"), "b\n");
  std::string big(150, 'c');  // larger than the limit: written whole to a new file
  ASSERT_TRUE(f.write(big));
  EXPECT_EQ(slurp(t.path / "a.log"), big);
  ASSERT_TRUE(f.write("d\n"));
  EXPECT_EQ(slurp(t.path / "a.log"), "d\n");
  // No older file remains beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1);
}

TEST(LogFile, ADirectoryThatCannotBeCreatedIsAFailure) {
  TempDir t;
  std::ofstream(t.path / "plain-file") << "x";
  LogFile f;
  auto r = f.open(t.path / "plain-file" / "logs", "Velmora.log");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot create"), std::string::npos) << r.error();
  EXPECT_FALSE(f.is_open());
}

// Not given up for the run, nor tried once per line: once the lines it missed would have reached
// the limit.
TEST(LogFile, AFileThatCouldNotBeOpenedIsTriedAgainAtTheRestartPoint) {
  struct Case {
    const char* what;
    std::function<void(LogFile& f, const fs::path& dir)> make;
  } cases[] = {
      {"its directory could not be made",
       [](LogFile& f, const fs::path& dir) {
         std::ofstream(dir) << "x";
         ASSERT_FALSE(f.open(dir, "a.log", 100));
         fs::remove(dir);
       }},
      {"its directory was deleted while it was open",
       [](LogFile& f, const fs::path& dir) {
         ASSERT_TRUE(f.open(dir, "a.log", 100));
         ASSERT_TRUE(f.write(std::string(99, 'a') + "\n"));
         fs::remove_all(dir);
       }},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path dir = t.path / "logs";
    LogFile f;
    c.make(f, dir);
    int missed = 0;
    for (; missed < 20 && !f.write("line " + std::to_string(1000 + missed) + "\n"); ++missed)
      EXPECT_FALSE(fs::exists(dir)) << c.what << ": tried again after " << missed << " lines";
    // Ten lines of ten bytes reach the limit of 100: the eleventh is the restart point.
    EXPECT_EQ(missed, 10) << c.what;
    EXPECT_EQ(slurp(dir / "a.log"), "line 1010\n") << c.what;
  }
}

TEST(LogDir, FollowsAnAbsoluteXdgDataHomeOnly) {
  // In a child: GLib reads the environment once per process.
  TempDir t;
  const fs::path home = t.path / "home", fallback = home / ".local/share/example.velmora.desktop/logs";
  struct Case {
    const char* value;  // nullptr: unset
    fs::path expected;
  } cases[] = {
      {t.path.c_str(), t.path / "example.velmora.desktop" / "logs"},
      {"reldata", fallback},  // relative: invalid, so ignored
      {"", fallback},
      {nullptr, fallback},
  };
  for (const auto& c : cases) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      if (c.value) setenv("XDG_DATA_HOME", c.value, 1); else unsetenv("XDG_DATA_HOME");
      const std::string got = default_dir("example.velmora.desktop").string();
      (void)!::write(pipe_fds[1], got.data(), got.size());
      _exit(0);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    ::close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(got, c.expected.string()) << "XDG_DATA_HOME=" << (c.value ? c.value : "(unset)");
  }
}

// The whole component, in a child process: its state is process-wide and these cases close or
// redirect the child's standard streams.
namespace {

struct ChildRun {
  std::string out, err;
  int status = -1;
};

ChildRun run_child(const TempDir& t, bool close_stdout, const std::function<void()>& body) {
  fs::path out = t.path / "stdout.txt", err = t.path / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // a child that hangs ends, and the test reports it
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, STDERR_FILENO);
    if (close_stdout) {
      ::close(STDOUT_FILENO);
    } else {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, STDOUT_FILENO);
    }
    body();
    (void)flush();  // as the program does before it ends
    _exit(0);
  }
  ChildRun r;
  waitpid(pid, &r.status, 0);
  r.out = fs::exists(out) ? slurp(out) : "";
  r.err = slurp(err);
  return r;
}

}  // namespace

TEST(LogComponent, LinesBeforeAndAfterInstallReachStdoutAndTheFile) {
  TempDir t;
  fs::path dir = t.path / "logs";
  auto r = run_child(t, false, [&] {
    warn(target::lib, "OTEL init failed (continuing without tracing): {}", "no collector");
    install(dir, "Velmora");
    info(target::window, "after {}", 1);
    install(t.path / "elsewhere", "Other");  // a second install changes nothing
    debug(target::window, "after {}", 2);
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  std::string file = slurp(dir / "Velmora.log");
  EXPECT_EQ(r.out, file);
  EXPECT_NE(file.find("[velmora_desktop_lib][WARN] OTEL init failed (continuing without tracing): no collector\n"),
            std::string::npos);
  EXPECT_NE(file.find("[velmora_desktop_lib::shell::window][INFO] after 1\n"), std::string::npos);
  EXPECT_NE(file.find("[velmora_desktop_lib::shell::window][DEBUG] after 2\n"), std::string::npos);
  EXPECT_LT(file.find("OTEL"), file.find("after 1"));
  EXPECT_FALSE(fs::exists(t.path / "elsewhere"));
  EXPECT_EQ(r.err, "");
}

TEST(LogComponent, WithStdoutClosedLinesStillReachTheFileAndTheFailureIsReported) {
  TempDir t;
  fs::path dir = t.path / "logs";
  auto r = run_child(t, true, [&] {
    install(dir, "Velmora");
    info(target::lib, "still logging");
    info(target::lib, "and again");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  std::string file = slurp(dir / "Velmora.log");
  EXPECT_NE(file.find("[INFO] still logging\n"), std::string::npos);
  EXPECT_NE(file.find("[INFO] and again\n"), std::string::npos);
  // The file did not take the closed stdout's descriptor: each line is there once.
  EXPECT_EQ(file.find("still logging"), file.rfind("still logging"));
  EXPECT_NE(r.err.find("cannot write to stdout"), std::string::npos) << r.err;
}

TEST(LogComponent, ADirectoryThatCannotBeCreatedLeavesStdout) {
  TempDir t;
  std::ofstream(t.path / "plain-file") << "x";
  auto r = run_child(t, false, [&] {
    install(t.path / "plain-file" / "logs", "Velmora");
    info(target::lib, "stdout only");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_NE(r.out.find("[velmora_desktop_lib][INFO] stdout only\n"), std::string::npos);
  EXPECT_NE(r.err.find("logging to stdout only"), std::string::npos) << r.err;
}

TEST(LogComponent, AnOversizedFileAtStartIsReplaced) {
  TempDir t;
  fs::path dir = t.path / "logs";
  fs::create_directories(dir);
  std::ofstream(dir / "Velmora.log") << std::string(60000, 'x');
  auto r = run_child(t, false, [&] {
    install(dir, "Velmora");
    info(target::lib, "fresh");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  std::string file = slurp(dir / "Velmora.log");
  EXPECT_EQ(file.find('x'), std::string::npos);
  EXPECT_LT(file.size(), 200u);
  EXPECT_NE(file.find("[INFO] fresh\n"), std::string::npos);
}

// Something in the log file's place that is not a regular file is never opened for writing (a
// FIFO would block the start), and leaves stdout only with one line on stderr. A link to a
// regular file is followed: the user may keep the log elsewhere.
TEST(LogComponent, OnlyARegularFileIsALogFile) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    bool used;
  } cases[] = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
      {"a directory", [](const fs::path& f) { fs::create_directory(f); }, false},
      {"a link to a device", [](const fs::path& f) { fs::create_symlink("/dev/null", f); }, false},
      {"a link to a regular file",
       [](const fs::path& f) {
         std::ofstream(f.parent_path() / "elsewhere.log") << "kept\n";
         fs::create_symlink(f.parent_path() / "elsewhere.log", f);
       },
       true},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path dir = t.path / "logs", file = dir / "Velmora.log";
    fs::create_directories(dir);
    c.make(file);
    const auto kind = fs::symlink_status(file).type();
    auto r = run_child(t, false, [&] {
      install(dir, "Velmora");
      info(target::lib, "still logging");
    });
    if (!WIFEXITED(r.status)) {
      ADD_FAILURE() << c.what << ": the child hung or died";
      continue;
    }
    EXPECT_NE(r.out.find("[velmora_desktop_lib][INFO] still logging\n"), std::string::npos) << c.what;
    EXPECT_EQ(fs::symlink_status(file).type(), kind) << c.what;
    if (c.used) {
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_EQ(slurp(dir / "elsewhere.log"), "kept\n" + r.out) << c.what;
    } else {
      EXPECT_EQ(r.err, "log: logging to stdout only: cannot open " + file.string() + ": not a regular file\n")
          << c.what;
    }
  }
}

TEST(LogComponent, ALongLineIsCutAndKeepsTheFilesHistory) {
  TempDir t;
  fs::path dir = t.path / "logs";
  auto r = run_child(t, false, [&] {
    install(dir, "Velmora");
    info(target::lib, "history");
    info(target::window, "ignored deep link for host {}", std::string(130000, 'h'));
    info(target::lib, "after");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  const std::string file = slurp(dir / "Velmora.log");
  EXPECT_TRUE(r.out == file) << "stdout and the file differ";
  EXPECT_NE(file.find("[INFO] history\n"), std::string::npos) << "the file was begun anew";
  const std::size_t cut = file.find("ignored deep link for host hhh");
  ASSERT_NE(cut, std::string::npos);
  const std::size_t start = file.rfind('\n', cut) + 1, end = file.find('\n', cut) + 1;
  EXPECT_EQ(end - start, line_size_limit);
  EXPECT_EQ(file.substr(end - cut_mark.size() - 1, cut_mark.size()), cut_mark);
  EXPECT_NE(file.find("[INFO] after\n", end), std::string::npos);
}

// Stdout a pipe whose reader stopped: the caller goes on, the file gets every line, and once
// stdout is read again it gets the lines that fitted, then how many were dropped. The descriptor
// is shared with whoever started the program: its flags stay as they were.
TEST(LogComponent, AStalledStdoutHoldsNeitherTheCallerNorTheFile) {
  TempDir t;
  const fs::path dir = t.path / "logs", err = t.path / "stderr.txt";
  constexpr int lines = 1000;  // about 1 MB: far more than the pipe and the queue hold
  int out[2], told[2], go[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    dup2(out[1], STDOUT_FILENO);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, STDERR_FILENO);
    set_shell_target(target::lib);
    install(dir, "Velmora");
    for (int i = 0; i < lines; ++i) info(target::lib, "line {} {}", i, std::string(1000, 'x'));
    (void)!::write(told[1], "1", 1);  // every call returned
    char c;
    (void)!::read(go[0], &c, 1);  // stdout is being read again
    for (int i = 0; i < 20 && !flush(); ++i) {
    }
    info(target::lib, "after");
    (void)flush();
    _exit(::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK ? 3 : 0);
  }
  ::close(out[1]);
  ::close(told[1]);
  ::close(go[0]);
  char c;
  const bool returned = ::read(told[0], &c, 1) == 1;
  EXPECT_TRUE(returned) << "the caller was held by stdout";
  std::string stdout_text;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) stdout_text.append(buf, std::size_t(n));
  });
  (void)!::write(go[1], "1", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ::close(go[1]);
  reader.join();  // the child's end of the pipe closed with it
  ::close(out[0]);
  ::close(told[0]);
  ASSERT_TRUE(returned);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or died";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "O_NONBLOCK was set on stdout";

  const std::string file = slurp(dir / "Velmora.log");
  EXPECT_NE(file.find(fmt::format("[INFO] line {} ", lines - 1)), std::string::npos);
  EXPECT_NE(file.find("[INFO] after\n"), std::string::npos);
  EXPECT_EQ(slurp(err), "");

  // Whole lines, in order: those that fitted, the count of the others, then "after".
  std::istringstream in(stdout_text);
  std::string line;
  int written = 0;
  std::vector<std::string> rest;
  while (std::getline(in, line)) {
    if (rest.empty() && line.find(fmt::format("[velmora_desktop_lib][INFO] line {} ", written)) != std::string::npos) {
      ++written;
    } else {
      rest.push_back(line);
    }
  }
  ASSERT_EQ(rest.size(), 2u) << stdout_text.substr(stdout_text.size() - std::min<std::size_t>(stdout_text.size(), 300));
  const std::string notice = fmt::format("[velmora_desktop_lib][WARN] {} log lines were dropped: stdout did not take them in time",
                                         lines - written);
  EXPECT_TRUE(rest[0].ends_with(notice)) << rest[0];
  EXPECT_GT(lines - written, 0);
  EXPECT_TRUE(rest[1].ends_with("[velmora_desktop_lib][INFO] after")) << rest[1];
}

namespace {

// Lines as the component writes them, without their time; a line that is not in the format (torn)
// is kept whole, time included.
std::vector<std::string> untimed_lines(const std::string& text) {
  static const std::regex format(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\](\[[a-z_:]+\]\[[A-Z]+\] .*))");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_match(line, m, format) ? m[1].str() : line);
  return lines;
}

// The process's file size limit stands in for a full disk: writes past it fail ("File too large")
// after writing what fits. Only the calling process is limited.
void limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  const rlimit limit{bytes, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
}

void redirect(int fd, const char* path) {
  const int to = ::open(path, O_WRONLY);
  dup2(to, fd);
  ::close(to);
}

// Fills a pipe that nobody reads, so that the next blocking write to it waits for good.
void fill(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0 || errno == EINTR) {
  }
  ::fcntl(fd, F_SETFL, flags);
}

}  // namespace

// A disk that fills up and frees again: the file keeps its history (lines it did not take never
// begin it anew), holds whole lines only, and the failure is reported once, with its reason, and
// once more when it ends.
TEST(LogComponent, AFullDiskKeepsTheFilesHistoryAndWholeLines) {
  TempDir t;
  const fs::path dir = t.path / "logs", file = dir / "Velmora.log";
  auto r = run_child(t, false, [&] {
    redirect(STDOUT_FILENO, "/dev/null");  // the limit below would stop a stdout in a file too
    install(dir, "Velmora");
    for (int i = 0; i < 10; ++i) info(target::lib, "history {}", i);
    limit_file_size(fs::file_size(file) + 40);  // the next line fits in part
    for (int i = 0; i < 1000; ++i) warn(target::window, "lost {}", i);  // more than a file holds
    limit_file_size(RLIM_INFINITY);
    info(target::lib, "after");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(fmt::format("[velmora_desktop_lib][INFO] history {}", i));
  expected.push_back("[velmora_desktop_lib][INFO] after");
  EXPECT_EQ(untimed_lines(slurp(file)), expected);
  EXPECT_EQ(r.err, "log: cannot write to " + file.string() + ": File too large\n" +
                       "log: writing to " + file.string() + " works again\n");
}

TEST(LogComponent, AFailingStdoutIsReportedOnceAndOnceMoreWhenItWorksAgain) {
  TempDir t;
  auto r = run_child(t, false, [&] {
    const int saved = dup(STDOUT_FILENO);
    redirect(STDOUT_FILENO, "/dev/full");
    install(t.path / "logs", "Velmora");
    for (int i = 0; i < 200; ++i) {
      info(target::lib, "lost {}", i);
      if (i % 50 == 0) (void)flush();  // in several writes
    }
    (void)flush();
    dup2(saved, STDOUT_FILENO);
    info(target::lib, "after");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(untimed_lines(r.out), std::vector<std::string>{"[velmora_desktop_lib][INFO] after"});
  EXPECT_EQ(r.err, "log: cannot write to stdout: No space left on device\n"
                   "log: writing to stdout works again\n");
}

// Stdout and stderr pipes nobody reads, and a full disk: a caller never waits on any of them.
TEST(LogComponent, AnUnreadStderrAStalledStdoutAndAFullDiskNeverHoldTheCaller) {
  TempDir t;
  const fs::path dir = t.path / "logs", file = dir / "Velmora.log";
  int out[2], err[2], done[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  ASSERT_EQ(pipe(done), 0);
  fill(out[1]);
  fill(err[1]);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    install(dir, "Velmora");
    info(target::lib, "history");
    limit_file_size(fs::file_size(file));
    std::thread([] {
      for (int i = 0; i < 100000; ++i) warn(target::window, "lost {}", i);
    }).join();
    (void)!::write(done[1], "1", 1);
    _exit(0);
  }
  ::close(done[1]);
  pollfd ready{done[0], POLLIN, 0};
  const bool returned = ::poll(&ready, 1, 60000) == 1;
  ::kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  for (int fd : {out[0], out[1], err[0], err[1], done[0]}) ::close(fd);
  EXPECT_TRUE(returned) << "a caller waited on an output";
  EXPECT_EQ(untimed_lines(slurp(file)), std::vector<std::string>{"[velmora_desktop_lib][INFO] history"});
}

// The same line back to back is written once; its repeats are summed up when another line
// comes, or after a while when none does. Level, target and text make the line.
TEST(LogComponent, ALineRepeatedBackToBackIsWrittenOnceAndCounted) {
  TempDir t;
  const fs::path dir = t.path / "logs", file = dir / "Velmora.log";
  auto r = run_child(t, false, [&] {
    install(dir, "Velmora");
    info(target::lib, "first");
    for (int i = 0; i < 5; ++i) warn(target::window, "blocked new window to data://");
    info(target::window, "blocked new window to data://");
    info(target::window, "blocked new window to data://");
    warn(target::lib, "blocked new window to data://");
    for (int i = 0; i < 3; ++i) warn(target::window, "notification not shown: x");
    for (int i = 0; i < 300 && slurp(file).find("repeated 2 times") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    warn(target::window, "notification not shown: x");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  const std::vector<std::string> expected = {
      "[velmora_desktop_lib][INFO] first",
      "[velmora_desktop_lib::shell::window][WARN] blocked new window to data://",
      "[velmora_desktop_lib::shell::window][WARN] the previous line was repeated 4 times",
      "[velmora_desktop_lib::shell::window][INFO] blocked new window to data://",
      "[velmora_desktop_lib::shell::window][INFO] the previous line was repeated 1 time",
      "[velmora_desktop_lib][WARN] blocked new window to data://",
      "[velmora_desktop_lib::shell::window][WARN] notification not shown: x",
      "[velmora_desktop_lib::shell::window][WARN] the previous line was repeated 2 times",
      "[velmora_desktop_lib::shell::window][WARN] notification not shown: x",
  };
  EXPECT_EQ(untimed_lines(slurp(file)), expected);
  EXPECT_EQ(r.out, slurp(file));
}

// A page that loops a refused request: the run's first line stays in the file.
TEST(LogComponent, AFloodOfOneLineLeavesTheRunsFirstLineInTheFile) {
  TempDir t;
  const fs::path file = t.path / "logs" / "Velmora.log";
  auto r = run_child(t, false, [&] {
    install(t.path / "logs", "Velmora");
    info(target::lib, "first line of the run");
    for (int i = 0; i < 300000; ++i) warn(target::window, "blocked new window to data://");
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  const auto lines = untimed_lines(slurp(file));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[velmora_desktop_lib][INFO] first line of the run");
}
