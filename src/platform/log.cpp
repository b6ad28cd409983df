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
#include "platform/xdg_dirs.hpp"

namespace vl::log {
namespace {

constexpr std::string_view level_names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// Lines kept for the file while it is not installed yet; more than a file holds is never needed.
constexpr std::size_t pending_limit = file_size_limit;
// Lines waiting for stdout while it does not take them; more are dropped and counted.
constexpr std::size_t stdout_queue_limit = 256 * 1024;
// The log's own reports waiting for stderr; more are dropped and counted.
constexpr std::size_t stderr_queue_limit = 64 * 1024;
// How long the end of the process waits for stdout and stderr to take what is still queued.
constexpr auto flush_bound = std::chrono::milliseconds(1000);

std::string dropped_notice(std::size_t dropped);
struct Component;
Component& component();

std::string dropped_reports(std::size_t dropped) {
  return fmt::format("log: {} reports were dropped: stderr did not take them in time\n", dropped);
}

// A line without its date and time: the same level, target and text make the same line.
std::string_view without_time(std::string_view line) {
  const std::size_t date_end = line.find(']');
  const std::size_t time_end = line.find(']', date_end + 1);
  return time_end == std::string_view::npos ? line : line.substr(time_end + 1);
}

// The mutex orders the lines, so that stdout and the file get them in the same order; it is never
// held while waiting on stdout or stderr.
struct Component {
  std::mutex mutex;
  bool installed = false;
  LogFile file;
  bool file_failing = false;
  std::string pending;  // lines written before install, for the file
  // The last line written, without its time, and how often it came again since without being
  // written; empty once its repeats were summed up.
  std::string last;
  Level last_level = Level::Info;
  std::string last_target;
  std::size_t repeats = 0;
  // Stderr is the last resort: its own failure goes nowhere. Shared with stdout's writer thread,
  // which reports to it.
  std::shared_ptr<platform::QueuedWriter> err = std::make_shared<platform::QueuedWriter>(
      STDERR_FILENO, stderr_queue_limit, dropped_reports, [](const std::optional<platform::OsError>&) {});
  platform::QueuedWriter out{STDOUT_FILENO, stdout_queue_limit, dropped_notice,
                             [err = err](const std::optional<platform::OsError>& failure) {
                               err->push(failure ? fmt::format("log: cannot write to stdout: {}\n", failure->message())
                                                 : std::string("log: writing to stdout works again\n"));
                             }};

  // The rest with mutex held.
  void report(std::string_view text) { err->push(fmt::format("log: {}\n", text)); }

  void write(Level level, std::string_view target, const std::string& line) {
    const std::string_view key = without_time(line);
    if (!last.empty() && key == last) {
      if (repeats++ == 0) out.at(std::chrono::steady_clock::now() + repeats_delay, [] { component().sum_up_now(); });
      return;
    }
    sum_up();
    emit(line);
    last = key;
    last_level = level;
    last_target = target;
  }

  // The count of the last line's repeats, as a line of its own; the next same line is written
  // again.
  void sum_up() {
    if (repeats == 0) return;
    emit(format_line(std::chrono::system_clock::now(), last_level, last_target,
                     fmt::format("the previous line was repeated {} time{}", repeats, repeats == 1 ? "" : "s")));
    repeats = 0;
    last.clear();
  }

  void sum_up_now() {
    std::lock_guard lock(mutex);
    sum_up();
  }

  void emit(std::string_view line) {
    out.push(line);
    if (!installed) {
      if (pending.size() + line.size() <= pending_limit) pending += line;
      return;
    }
    to_file(line);
  }

  // A failure is reported when it begins, and its end once the file takes lines again.
  void to_file(std::string_view lines) {
    auto r = file.write(lines);
    if (!r && !file_failing) report(fmt::format("cannot write to {}: {}", file.path().string(), r.error()));
    if (r && file_failing) report(fmt::format("writing to {} works again", file.path().string()));
    file_failing = !r;
  }
};

Component& component() {
  // Never destroyed: the writer threads may still run its tasks while the process ends.
  static Component& c = *new Component;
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
  c.write(level, target, line);
}

void install(const std::filesystem::path& dir, std::string_view product_name) {
  Component& c = component();
  std::lock_guard lock(c.mutex);
  if (c.installed) return;
  c.installed = true;
  if (auto r = c.file.open(dir, std::string(product_name) + ".log"); !r) {
    c.report(fmt::format("logging to stdout only: {}", r.error()));
    c.file_failing = true;
    c.pending.clear();
    return;
  }
  c.to_file(c.pending);
  c.pending.clear();
  c.pending.shrink_to_fit();
}

bool flush() {
  Component& c = component();
  c.sum_up_now();
  const auto start = std::chrono::steady_clock::now();
  const bool out = c.out.flush(flush_bound);
  const auto left = flush_bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
  return c.err->flush(std::max(left, std::chrono::milliseconds(0))) && out;
}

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
  fd_.reset();
  size_ = 0;
  limit_ = limit;
  dir_ = dir;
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
  mid_line_ = false;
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

Status LogFile::write(std::string_view lines) {
  if (lines.empty()) return {};
  Status restarted;
  if (size_ > 0 && size_ + lines.size() > limit_) {
    // The restart point, also for a file that could not be opened or begun anew: it is tried
    // again here, rather than once per line.
    restarted = fd_ ? reopen(true) : open(dir_, path_.filename().string(), limit_);
  }
  if (!fd_) {
    size_ += lines.size();  // missed: brings the next attempt nearer
    if (!restarted) return restarted;
    return fail(fmt::format("{} is not open", path_.string()));
  }
  std::string fresh;
  std::string_view data = lines;
  if (mid_line_) {
    fresh = "\n" + std::string(lines);
    data = fresh;
  }
  for (std::size_t written = 0; written < data.size();) {
    const ssize_t n = ::write(fd_.get(), data.data() + written, data.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    const auto error = platform::OsError::from_errno("write");
    take_back(data, written);
    return fail(error.message());
  }
  size_ += data.size();
  mid_line_ = false;
  return {};
}

// Lines are written whole or not at all: what a failed write left of them is cut off again. Should
// that fail too, the bytes count, and the next line begins on a line of its own.
void LogFile::take_back(std::string_view data, std::size_t written) {
  if (written == 0) return;
  const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (end >= static_cast<off_t>(written) && ::ftruncate(fd_.get(), end - static_cast<off_t>(written)) == 0) return;
  size_ += written;
  mid_line_ = data[written - 1] != '\n';
}

}  // namespace vl::log
