#include "platform/otel/batch_processor.hpp"

#include <pthread.h>

#include <algorithm>

#include "platform/otel/env.hpp"

namespace vl::platform::otel {

BatchOptions BatchOptions::from_environment() {
  BatchOptions o;
  o.max_queue_size = std::size_t(env::get_int("OTEL_BSP_MAX_QUEUE_SIZE", long(o.max_queue_size)));
  o.schedule_delay = std::chrono::milliseconds(env::get_int("OTEL_BSP_SCHEDULE_DELAY", o.schedule_delay.count()));
  o.max_export_batch_size =
      std::size_t(env::get_int("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", long(o.max_export_batch_size)));
  o.export_timeout = std::chrono::milliseconds(env::get_int("OTEL_BSP_EXPORT_TIMEOUT", o.export_timeout.count()));
  // OTEL_BSP_MAX_CONCURRENT_EXPORTS: this processor always runs one export at a time.
  if (o.max_queue_size == 0) o.max_queue_size = 2048;
  if (o.max_export_batch_size == 0) o.max_export_batch_size = 512;
  o.max_export_batch_size = std::min(o.max_export_batch_size, o.max_queue_size);
  return o;
}

BatchSpanProcessor::BatchSpanProcessor(ExportFn exporter, BatchOptions options)
    : export_(std::move(exporter)), options_(options) {
  thread_ = std::thread([this] {
    // Linux thread names hold 15 bytes: the full name is cut to its first 15.
    pthread_setname_np(pthread_self(), std::string("OpenTelemetry.Traces.BatchProcessor").substr(0, 15).c_str());
    worker();
  });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  shutdown(std::chrono::milliseconds(0));
  if (thread_.joinable()) thread_.join();  // an export in flight ends within its own timeout
}

void BatchSpanProcessor::on_end(SpanData span) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= options_.max_queue_size) return;
    queue_.push_back(std::move(span));
    if (queue_.size() < options_.max_export_batch_size) return;
  }
  wake_.notify_one();
}

void BatchSpanProcessor::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait_for(lock, options_.schedule_delay,
                   [&] { return stopping_ || queue_.size() >= options_.max_export_batch_size; });
    while (!queue_.empty()) {
      const std::size_t n = std::min(queue_.size(), options_.max_export_batch_size);
      std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.begin() + long(n)));
      queue_.erase(queue_.begin(), queue_.begin() + long(n));
      lock.unlock();
      (void)export_(batch);  // a failed batch is dropped
      lock.lock();
      if (abandoned_) queue_.clear();  // shutdown gave up waiting: drop the rest
      if (!stopping_ && queue_.size() < options_.max_export_batch_size) break;
    }
    if (stopping_ && queue_.empty()) {
      stopped_ = true;
      done_.notify_all();
      return;
    }
  }
}

bool BatchSpanProcessor::shutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!stopping_) {
    stopping_ = true;
    wake_.notify_one();
  }
  bool finished = done_.wait_for(lock, timeout, [&] { return stopped_; });
  if (!finished) abandoned_ = true;
  lock.unlock();
  if (finished && thread_.joinable()) thread_.join();
  return finished;
}

}  // namespace vl::platform::otel
