#include "platform/queued_writer.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/write_all.hpp"

namespace vl::platform {

struct QueuedWriter::State {
  const int fd;
  const std::size_t limit;
  const Notice notice;
  const Report report;

  std::mutex mutex;
  std::condition_variable wake;  // for the writer: something is queued, or the end
  std::condition_variable idle;  // for flush: nothing is queued or being written
  std::string queued;
  std::size_t writing = 0;  // bytes the writer took and has not written yet
  std::size_t dropped = 0;
  std::function<void()> task;  // for the writer thread to run at task_at
  std::chrono::steady_clock::time_point task_at;
  pid_t writer_of = 0;      // the process whose writer thread runs: a forked child has none
  bool stopping = false;

  bool fits(std::size_t size) const { return writing + queued.size() + size <= limit; }

  // With mutex held: the count of dropped lines, when it fits with `next` bytes after it.
  bool queue_notice(std::size_t next) {
    if (dropped == 0) return true;
    std::string line = notice(dropped);
    if (!fits(line.size() + next)) return false;
    queued += line;
    dropped = 0;
    return true;
  }

  // With mutex held. A thread that cannot be made now is tried again with the next line; the
  // queue keeps what fits meanwhile.
  void start_writer(const std::shared_ptr<State>& self) {
    if (writer_of == ::getpid()) return;
    if (writer_of != 0) {  // a forked child: what is queued or being written is its parent's
      queued.clear();
      writing = 0;
    }
    try {
      std::thread([self] { self->run(); }).detach();
      writer_of = ::getpid();
    } catch (const std::system_error&) {
    }
  }

  bool task_due() const { return task && std::chrono::steady_clock::now() >= task_at; }

  void run() {
    pthread_setname_np(pthread_self(), "queued-writer");
    bool failing = false;
    std::unique_lock lock(mutex);
    for (;;) {
      const auto ready = [&] { return stopping || !queued.empty() || task_due(); };
      if (task) {
        wake.wait_until(lock, task_at, ready);
      } else {
        wake.wait(lock, ready);
      }
      if (task_due()) {
        auto due = std::move(task);
        task = nullptr;
        lock.unlock();
        due();
        lock.lock();
        continue;
      }
      if (queued.empty()) {
        if (stopping) return;
        continue;
      }
      std::string batch;
      batch.swap(queued);
      writing = batch.size();
      lock.unlock();
      auto written = write_all(fd, batch);
      if (!written && !failing) report(written.error());
      if (written && failing) report(std::nullopt);
      failing = !written;
      lock.lock();
      writing = 0;
      if (queued.empty()) idle.notify_all();
    }
  }
};

QueuedWriter::QueuedWriter(int fd, std::size_t limit, Notice notice, Report report)
    : state_(std::make_shared<State>(fd, limit, std::move(notice), std::move(report))) {}

QueuedWriter::~QueuedWriter() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

void QueuedWriter::push(std::string_view data) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.start_writer(state_);
  if (!s.queue_notice(data.size()) || !s.fits(data.size())) {
    ++s.dropped;
    return;
  }
  s.queued += data;
  s.wake.notify_one();
}

void QueuedWriter::at(std::chrono::steady_clock::time_point when, std::function<void()> task) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.start_writer(state_);
  s.task = std::move(task);
  s.task_at = when;
  s.wake.notify_one();
}

bool QueuedWriter::flush(std::chrono::milliseconds bound) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.idle.wait_for(lock, bound, [&] {
    if (!s.queued.empty() || s.writing != 0) return false;
    if (s.dropped == 0) return true;
    // Everything else is out: the count fits now.
    s.queue_notice(0);
    s.wake.notify_one();
    return false;
  });
}

}  // namespace vl::platform
