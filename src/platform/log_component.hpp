#pragma once
// The log component behind the facade of log.hpp. Every level passes; each line goes to stdout
// and to the file "<product name>.log" in the application's log directory:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC)
// A line is at most 4096 bytes: a longer one is cut, on a character boundary, and ends in
// "… [cut]". The file never grows past 40000 bytes: before a write that would take a non-empty
// file past the limit it is deleted and begun anew; a file at or over the limit at start is
// deleted too. Only a regular file is used; anything else in its place (a FIFO, a device, a
// directory) is reported on stderr and leaves stdout only.
// Stdout is written by a thread of its own, so that a stdout nobody reads never holds the caller:
// up to 256 KiB of lines wait for it, more are dropped, and once it takes lines again a WARN line
// there says how many were dropped. The file is written at once, whatever stdout does.
// A failed write to stdout or to the file is reported on stderr and logging goes on.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace vl::log {

inline constexpr std::size_t file_size_limit = 40000;
inline constexpr std::size_t line_size_limit = 4096;  // line feed included
inline constexpr std::string_view cut_mark = "… [cut]";

// "logs" in the application's folder (named by its identifier) under the user's local data
// directory ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share).
std::filesystem::path default_dir(std::string_view identifier);

// Installs the file output: "<dir>/<product_name>.log", creating dir when missing. Call it once,
// as early as possible; lines written before it reach stdout at once and the file when it is
// installed. A directory or file that cannot be made is reported on stderr, and the component
// keeps logging to stdout. Thread-safe; later calls change nothing.
void install(const std::filesystem::path& dir, std::string_view product_name);

// Waits until the lines queued for stdout are written, for a second at most; true when they were.
// The process calls it before it ends or replaces itself: nothing runs after that to write them.
bool flush();

// One line as the component writes it, line feed included, cut to line_size_limit.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

// The log file with its size rule. Not thread-safe: the component serialises its writes.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Creates the directory when missing, deletes a file at or over the limit, opens for append.
  // Anything but a regular file there (symbolic links followed) fails: "not a regular file".
  Status open(const std::filesystem::path& dir, std::string_view file_name,
              std::size_t limit = file_size_limit);
  // Writes the line whole, beginning a new file first when it would take a non-empty file past
  // the limit.
  Status write(std::string_view line);
  bool is_open() const { return bool(fd_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  Status reopen(bool truncate);

  platform::UniqueFd fd_;
  std::filesystem::path path_;
  std::size_t size_ = 0;
  std::size_t limit_ = file_size_limit;
};

}  // namespace vl::log
