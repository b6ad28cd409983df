#pragma once
// Batch span processor: ended spans go into a bounded queue; threads of its own export them in
// batches, every schedule delay or when a batch is full, up to max_concurrent_exports at once.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/otel/types.hpp"
#include "platform/result.hpp"

namespace vl::platform::otel {

// The most export threads a processor runs, whatever its options say.
inline constexpr std::size_t max_export_threads = 8;

struct BatchOptions {
  std::size_t max_queue_size = 2048;
  // 0: a span is exported as soon as it is queued (the export threads sleep while the queue is
  // empty).
  std::chrono::milliseconds schedule_delay{5000};
  std::size_t max_export_batch_size = 512;
  // The longest one export may take; 0: no limit of the processor's own.
  std::chrono::milliseconds export_timeout{30000};
  std::size_t max_concurrent_exports = 1;

  // The defaults, changed by the OTEL_BSP_* variables (env::get_int); a concurrency above
  // max_export_threads is lowered to it with a WARN to log_target.
  static BatchOptions from_environment(std::string_view log_target);
};

class BatchSpanProcessor {
 public:
  // Exports one batch and ends within timeout (0: no limit given).
  using ExportFn = std::function<Status(const std::vector<SpanData>&, std::chrono::milliseconds timeout)>;
  // Starts the export threads (max_concurrent_exports, at most max_export_threads); when one
  // cannot be started, those started are stopped and the error says why.
  static Result<std::unique_ptr<BatchSpanProcessor>> create(ExportFn exporter, BatchOptions options);
  ~BatchSpanProcessor();
  BatchSpanProcessor(const BatchSpanProcessor&) = delete;
  BatchSpanProcessor& operator=(const BatchSpanProcessor&) = delete;

  // From any thread; dropped when the queue is full or after shutdown.
  void on_end(SpanData span);

  // Exports what is queued and stops the threads; gives up waiting after timeout.
  // Returns false on a timeout. Later calls do nothing.
  bool shutdown(std::chrono::milliseconds timeout);

 private:
  BatchSpanProcessor(ExportFn exporter, BatchOptions options);
  void worker();
  void wait_for_batch(std::unique_lock<std::mutex>& lock);

  ExportFn export_;
  BatchOptions options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<SpanData> queue_;
  std::chrono::steady_clock::time_point next_export_;  // when the schedule delay next passes
  std::size_t running_ = 0;                            // export threads not yet ended
  bool stopping_ = false;
  bool stopped_ = false;
  bool abandoned_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vl::platform::otel
