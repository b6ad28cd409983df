#include "platform/otel/batch_processor.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "platform/log.hpp"
#include "platform/otel/env.hpp"

namespace vl::platform::otel {

namespace {

using Clock = std::chrono::steady_clock;

// now + delay, or the clock's end when that lies beyond it.
Clock::time_point after(std::chrono::milliseconds delay) {
  const auto now = Clock::now();
  return delay < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)
             ? now + delay
             : Clock::time_point::max();
}

}  // namespace

BatchOptions BatchOptions::from_environment(std::string_view log_target) {
  BatchOptions o;
  auto get = [&](const char* name, long fallback) { return env::get_int(name, fallback, log_target); };
  o.max_queue_size = std::size_t(get("OTEL_BSP_MAX_QUEUE_SIZE", long(o.max_queue_size)));
  o.schedule_delay = std::chrono::milliseconds(get("OTEL_BSP_SCHEDULE_DELAY", o.schedule_delay.count()));
  o.max_export_batch_size = std::size_t(get("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", long(o.max_export_batch_size)));
  o.export_timeout = std::chrono::milliseconds(get("OTEL_BSP_EXPORT_TIMEOUT", o.export_timeout.count()));
  o.max_concurrent_exports = std::size_t(get("OTEL_BSP_MAX_CONCURRENT_EXPORTS", long(o.max_concurrent_exports)));
  if (o.max_queue_size == 0) o.max_queue_size = 2048;
  if (o.max_export_batch_size == 0) o.max_export_batch_size = 512;
  if (o.max_concurrent_exports == 0) o.max_concurrent_exports = 1;
  if (o.max_concurrent_exports > max_export_threads) {
    log::warn(log_target, "OTEL_BSP_MAX_CONCURRENT_EXPORTS={} is more than {} export threads: {} are used",
              o.max_concurrent_exports, max_export_threads, max_export_threads);
    o.max_concurrent_exports = max_export_threads;
  }
  o.max_export_batch_size = std::min(o.max_export_batch_size, o.max_queue_size);
  return o;
}

Result<std::unique_ptr<BatchSpanProcessor>> BatchSpanProcessor::create(ExportFn exporter, BatchOptions options) {
  std::unique_ptr<BatchSpanProcessor> p(new BatchSpanProcessor(std::move(exporter), options));
  // One thread for each export that may be in flight.
  const std::size_t wanted = std::clamp<std::size_t>(options.max_concurrent_exports, 1, max_export_threads);
  p->threads_.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      p->threads_.emplace_back([raw = p.get()] {
        // Linux thread names hold 15 bytes: the full name is cut to its first 15.
        pthread_setname_np(pthread_self(), std::string("OpenTelemetry.Traces.BatchProcessor").substr(0, 15).c_str());
        raw->worker();
      });
    } catch (const std::system_error& e) {
      // The threads started end and are joined as the processor is destroyed.
      return fail("could not start a span export thread: " + e.code().message());
    }
    std::lock_guard lock(p->mu_);
    ++p->running_;
  }
  return p;
}

BatchSpanProcessor::BatchSpanProcessor(ExportFn exporter, BatchOptions options)
    : export_(std::move(exporter)), options_(options) {
  next_export_ = after(options_.schedule_delay);
}

BatchSpanProcessor::~BatchSpanProcessor() {
  shutdown(std::chrono::milliseconds(0));
  for (auto& t : threads_)
    if (t.joinable()) t.join();  // an export in flight ends within its own timeout
}

void BatchSpanProcessor::on_end(SpanData span) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= options_.max_queue_size) return;
    queue_.push_back(std::move(span));
    if (queue_.size() < options_.max_export_batch_size && options_.schedule_delay.count() != 0) return;
  }
  wake_.notify_one();
}

// Returns when a batch is due: on shutdown, once a full batch is queued, or when the schedule
// delay has passed; with a delay of 0, as soon as a span is queued. Never wakes for nothing more
// often than the delay.
void BatchSpanProcessor::wait_for_batch(std::unique_lock<std::mutex>& lock) {
  if (options_.schedule_delay.count() == 0) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    return;
  }
  while (!stopping_ && queue_.size() < options_.max_export_batch_size) {
    // The delay is shared: of the threads waiting, the first to see it pass starts the next.
    if (Clock::now() >= next_export_) {
      next_export_ = after(options_.schedule_delay);
      return;
    }
    wake_.wait_until(lock, next_export_);
  }
}

void BatchSpanProcessor::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    wait_for_batch(lock);
    while (!queue_.empty()) {
      const std::size_t n = std::min(queue_.size(), options_.max_export_batch_size);
      std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.begin() + long(n)));
      queue_.erase(queue_.begin(), queue_.begin() + long(n));
      lock.unlock();
      (void)export_(batch, options_.export_timeout);  // a failed batch is dropped
      lock.lock();
      if (abandoned_) queue_.clear();  // shutdown gave up waiting: drop the rest
      if (!stopping_ && queue_.size() < options_.max_export_batch_size) break;
    }
    if (stopping_ && queue_.empty()) {
      if (--running_ == 0) {
        stopped_ = true;
        done_.notify_all();
      }
      return;
    }
  }
}

bool BatchSpanProcessor::shutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!stopping_) {
    stopping_ = true;
    wake_.notify_all();
  }
  bool finished = done_.wait_for(lock, timeout, [&] { return stopped_; });
  if (!finished) abandoned_ = true;
  lock.unlock();
  if (finished)
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  return finished;
}

}  // namespace vl::platform::otel
