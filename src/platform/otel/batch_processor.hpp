#pragma once
// Batch span processor: ended spans go into a bounded queue; a thread of its own exports them
// in batches, every schedule delay or when a batch is full.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/otel/types.hpp"
#include "platform/result.hpp"

namespace vl::platform::otel {

struct BatchOptions {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds schedule_delay{5000};
  std::size_t max_export_batch_size = 512;
  std::chrono::milliseconds export_timeout{30000};

  // The defaults, changed by the OTEL_BSP_* variables.
  static BatchOptions from_environment();
};

class BatchSpanProcessor {
 public:
  using ExportFn = std::function<Status(const std::vector<SpanData>&)>;
  BatchSpanProcessor(ExportFn exporter, BatchOptions options);
  ~BatchSpanProcessor();

  // From any thread; dropped when the queue is full or after shutdown.
  void on_end(SpanData span);

  // Exports what is queued and stops the thread; gives up waiting after timeout.
  // Returns false on a timeout. Later calls do nothing.
  bool shutdown(std::chrono::milliseconds timeout);

 private:
  void worker();

  ExportFn export_;
  BatchOptions options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<SpanData> queue_;
  bool stopping_ = false;
  bool stopped_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};

}  // namespace vl::platform::otel
