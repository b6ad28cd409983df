#pragma once
// The log component behind the facade of log.hpp. Every level passes; each line goes to stdout
// and to the file "<product name>.log" in the application's log directory:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC)
// A line is at most 4096 bytes: a longer one is cut, on a character boundary, and ends in
// "… [cut]". The same line (level, target and message) repeated back to back is written once; the
// repeats are counted and summed up, with the line's level and target, as "the previous line was
// repeated N times" when another line comes, or repeats_delay after the first repeat, whichever
// is first (then the line, should it come again, is written again). Stdout's writer thread keeps
// that time: while stdout takes nothing, the count waits for the next line or flush().
// The file never grows past 40000 bytes: before a write that would take a non-empty file past the
// limit it is deleted and begun anew; a file at or over the limit at start is deleted too. Only
// bytes written count: a full disk never deletes the file. Only a regular file is used; anything
// else in its place (a FIFO, a device, a directory) is reported on stderr and leaves stdout only.
// A file that could not be opened, or begun anew, is tried again at the next restart point.
// Stdout is written by a thread of its own, so that a stdout nobody reads never holds the caller:
// up to 256 KiB of lines wait for it, more are dropped, and once it takes lines again a WARN line
// there says how many were dropped. The file is written at once, whatever stdout does.
// The log's own reports go to stderr the same way (up to 64 KiB wait, the dropped ones counted):
// an output that fails (stdout or the file) is reported once, with its reason, and once more when
// it works again; logging goes on meanwhile.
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
inline constexpr std::chrono::seconds repeats_delay{3};

// "logs" in the application's folder (named by its identifier) under the user's local data
// directory ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share).
std::filesystem::path default_dir(std::string_view identifier);

// Installs the file output: "<dir>/<product_name>.log", creating dir when missing. Call it once,
// as early as possible; lines written before it reach stdout at once and the file when it is
// installed. A directory or file that cannot be made is reported on stderr, and the component
// keeps logging to stdout. Thread-safe; later calls change nothing.
void install(const std::filesystem::path& dir, std::string_view product_name);

// Sums up the repeats counted so far, then waits until the lines queued for stdout and the
// reports queued for stderr are written, for a second at most in all; true when they were.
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
  // Writes the lines whole or not at all, beginning a new file first when they would take a
  // non-empty file past the limit. Only bytes written count toward the limit: a full disk never
  // begins the file anew. While no file is open (it could not be opened or begun anew) the lines
  // it misses count instead, and it is tried again once they would have reached the limit.
  Status write(std::string_view lines);
  bool is_open() const { return bool(fd_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  Status reopen(bool truncate);
  void take_back(std::string_view data, std::size_t written);

  platform::UniqueFd fd_;
  std::filesystem::path dir_, path_;
  std::size_t size_ = 0;  // the bytes in the file; while none is open, those of the lines missed
  std::size_t limit_ = file_size_limit;
  bool mid_line_ = false;  // a failed write left part of a line that could not be taken back
};

}  // namespace vl::log
