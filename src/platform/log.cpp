#include "platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/log_component.hpp"
#include "platform/os_error.hpp"
#include "platform/queued_writer.hpp"
#include "platform/utf8.hpp"
#include "platform/write_all.hpp"
#include "platform/xdg_dirs.hpp"

namespace vl::log {
namespace {

constexpr std::string_view level_names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// Lines kept for the file while it is not installed yet; more than a file holds is never needed.
constexpr std::size_t pending_limit = file_size_limit;
// Lines waiting for stdout while it does not take them; more are dropped and counted.
constexpr std::size_t stdout_queue_limit = 256 * 1024;
// How long the end of the process waits for stdout to take the lines still queued.
constexpr auto flush_bound = std::chrono::seconds(1);

// This file's texts show the system's message without the error number.
Status write_all(int fd, std::string_view data) {
  if (auto written = platform::write_all(fd, data); !written) return fail(written.error().message());
  return {};
}

void report(std::string_view what, std::string_view error) {
  std::string text = fmt::format("log: {}: {}\n", what, error);
  (void)write_all(STDERR_FILENO, text);  // stderr is the last resort: its own failure goes nowhere
}

std::string dropped_notice(std::size_t dropped);

// The mutex orders the lines, so that stdout and the file get them in the same order; it is never
// held while waiting on stdout.
struct Component {
  std::mutex mutex;
  bool installed = false;
  LogFile file;
  std::string pending;  // lines written before install, for the file
  platform::QueuedWriter out{STDOUT_FILENO, stdout_queue_limit, dropped_notice,
                             [](const platform::OsError& e) { report("cannot write to stdout", e.message()); }};
};

Component& component() {
  static Component c;
  return c;
}

}  // namespace

std::filesystem::path default_dir(std::string_view identifier) {
  return platform::user_data_dir() / std::string(identifier) / "logs";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                                 level_names[static_cast<int>(level)]);
  if (line.size() + message.size() + 1 <= line_size_limit) {
    line += message;
  } else {
    // Whole characters only: the cut never splits a UTF-8 sequence (a byte that starts none is
    // taken alone).
    const std::size_t budget = line_size_limit - cut_mark.size() - 1;
    const std::size_t room = budget > line.size() ? budget - line.size() : 0;
    std::size_t kept = 0;
    for (std::size_t n; kept < room; kept += n) {
      n = std::max<std::size_t>(platform::decode_utf8_front(message.substr(kept)).second, 1);
      if (kept + n > room) break;
    }
    line += message.substr(0, kept);
    line += cut_mark;
  }
  line += '\n';
  return line;
}

void write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  Component& c = component();
  std::lock_guard lock(c.mutex);
  c.out.push(line);
  if (!c.installed) {
    if (c.pending.size() + line.size() <= pending_limit) c.pending += line;
    return;
  }
  if (!c.file.is_open()) return;
  if (auto r = c.file.write(line); !r) report("cannot write to " + c.file.path().string(), r.error());
}

void install(const std::filesystem::path& dir, std::string_view product_name) {
  Component& c = component();
  std::lock_guard lock(c.mutex);
  if (c.installed) return;
  c.installed = true;
  if (auto r = c.file.open(dir, std::string(product_name) + ".log"); !r) {
    report("logging to stdout only", r.error());
    c.pending.clear();
    return;
  }
  if (auto r = c.file.write(c.pending); !r) report("cannot write to " + c.file.path().string(), r.error());
  c.pending.clear();
  c.pending.shrink_to_fit();
}

bool flush() { return component().out.flush(flush_bound); }

namespace {
struct ShellTarget {
  std::mutex mutex;
  std::string target;
};
ShellTarget& shell_target_state() {
  static ShellTarget state;
  return state;
}
}  // namespace

void set_shell_target(std::string_view target) {
  ShellTarget& s = shell_target_state();
  std::lock_guard lock(s.mutex);
  s.target = target;
}

std::string shell_target() {
  ShellTarget& s = shell_target_state();
  std::lock_guard lock(s.mutex);
  return s.target;
}

namespace {
std::string dropped_notice(std::size_t dropped) {
  return format_line(std::chrono::system_clock::now(), Level::Warn, shell_target(),
                     fmt::format("{} log lines were dropped: stdout did not take them in time", dropped));
}
}  // namespace

Status LogFile::open(const std::filesystem::path& dir, std::string_view file_name, std::size_t limit) {
  limit_ = limit;
  path_ = dir / std::string(file_name);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return fail(fmt::format("cannot create {}: {}", dir.string(),
                            platform::OsError::from_code("create_directories", ec).message()));
  auto size = std::filesystem::file_size(path_, ec);
  return reopen(!ec && size >= limit_);
}

Status LogFile::reopen(bool truncate) {
  fd_.reset();
  size_ = 0;
  const auto failed = [&](std::string_view what, std::string_view call) {
    const auto error = platform::OsError::from_errno(call);
    return fail(fmt::format("cannot {} {}: {}", what, path_.string(), error.message()));
  };
  if (truncate && ::unlink(path_.c_str()) != 0 && errno != ENOENT) return failed("delete", "unlink");
  // A FIFO would block the open until it has a reader, and a device or a directory is no log:
  // only a regular file is opened, and without waiting, should something else take its place.
  const auto not_regular = [&] { return fail(fmt::format("cannot open {}: not a regular file", path_.string())); };
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
  platform::UniqueFd fd(
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  if (!fd) return failed("open", "open");
  if (::fstat(fd.get(), &st) != 0) return failed("open", "fstat");
  if (!S_ISREG(st.st_mode)) return not_regular();
  // O_NONBLOCK was for the open alone; the descriptor is the log's own.
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return failed("open", "fcntl");
  // With stdout or stderr closed the file would take their descriptor and receive the lines
  // meant for them: keep it above the standard three.
  if (fd.get() <= STDERR_FILENO) {
    platform::UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved) return failed("open", "fcntl");
    fd = std::move(moved);
  }
  size_ = static_cast<std::size_t>(st.st_size);
  fd_ = std::move(fd);
  return {};
}

Status LogFile::write(std::string_view line) {
  if (line.empty()) return {};
  if (size_ > 0 && size_ + line.size() > limit_) {
    if (auto r = reopen(true); !r) return r;
  }
  if (!fd_) return fail("log file is not open");
  auto r = write_all(fd_.get(), line);
  size_ += line.size();  // a partial write still counts against the limit
  return r;
}

}  // namespace vl::log
