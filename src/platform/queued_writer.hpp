#pragma once
// Writes to a descriptor the program shares with others (stdout, stderr) from a thread of its own,
// so that no caller ever waits on it: a reader that stopped reading stalls only that thread. The
// descriptor's flags are left alone: O_NONBLOCK would change them for every process sharing it.
// What does not fit the bounded queue is dropped and counted; the count is written, as a line the
// owner makes, before the next line that fits.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace vl::platform {

class QueuedWriter {
 public:
  // The line that tells how many lines were dropped.
  using Notice = std::function<std::string(std::size_t dropped)>;
  // From the writer thread, once per change and never once per write: the writes began to fail
  // (the error), or work again after failing (no error).
  using Report = std::function<void(const std::optional<OsError>& failure)>;

  // limit: the bytes that may wait for the descriptor, the batch being written included.
  QueuedWriter(int fd, std::size_t limit, Notice notice, Report report);
  // The writer thread ends once it has written what is queued.
  ~QueuedWriter();
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Queues data whole, or drops it when it does not fit. Never waits on the descriptor.
  void push(std::string_view data);
  // Waits until everything queued is written (the count of dropped lines included), for bound at
  // most; true when it was.
  bool flush(std::chrono::milliseconds bound);
  // Runs task on the writer thread once `when` has come, between two writes; a later call
  // replaces a task that has not run yet. The task may push; it runs late while a write waits on
  // the descriptor.
  void at(std::chrono::steady_clock::time_point when, std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the writer thread, which may outlive this
};

}  // namespace vl::platform
