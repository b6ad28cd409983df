#pragma once
// A repeating timer on the default main context that records the longest time between two of
// its runs: a main loop that something holds shows it as a long gap. Main thread only.
#include <glib.h>

#include <algorithm>
#include <chrono>

namespace vl::test {

class LoopTicker {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LoopTicker(std::chrono::milliseconds every)
      : last_(Clock::now()), id_(g_timeout_add(static_cast<guint>(every.count()), on_tick, this)) {}
  ~LoopTicker() { g_source_remove(id_); }
  LoopTicker(const LoopTicker&) = delete;
  LoopTicker& operator=(const LoopTicker&) = delete;

  int ticks() const { return ticks_; }
  // In milliseconds, up to now.
  long longest_gap_ms() const {
    const auto longest = std::max(longest_, Clock::now() - last_);
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count());
  }

 private:
  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<LoopTicker*>(data);
    const auto now = Clock::now();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    ++self->ticks_;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_;
  Clock::duration longest_{};
  int ticks_ = 0;
  guint id_;
};

}  // namespace vl::test
