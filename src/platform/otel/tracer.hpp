#pragma once
// Tracer provider, tracers and spans. The process has one global provider: a no-op one until
// the program installs its own.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/otel/batch_processor.hpp"
#include "platform/otel/sampler.hpp"
#include "platform/otel/types.hpp"

namespace vl::platform::otel {

class TracerProvider;

struct SpanLimits {
  std::size_t attribute_count = 128;
  // OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT (env::get_int, its WARN to log_target).
  static SpanLimits from_environment(std::string_view log_target);
};

// A started span. Not recording (sampled out, or the no-op provider) spans ignore everything.
class Span {
 public:
  Span() = default;
  Span(Span&&) noexcept = default;
  Span& operator=(Span&&) noexcept = default;
  ~Span();  // ends the span if still open

  void set_attribute(std::string key, AttributeValue value);
  void end();
  bool recording() const { return provider_ != nullptr && !ended_; }
  const SpanContext& context() const { return data_.context; }

 private:
  friend class Tracer;
  std::shared_ptr<TracerProvider> provider_;
  SpanData data_;
  std::size_t attribute_limit_ = 0;
  bool ended_ = false;
};

class Tracer {
 public:
  Tracer(std::shared_ptr<TracerProvider> provider, InstrumentationScope scope);
  // Starts a span whose parent is the calling thread's current span context.
  Span start_span(std::string name);

 private:
  std::shared_ptr<TracerProvider> provider_;
  InstrumentationScope scope_;
};

class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
 public:
  TracerProvider(Resource resource, TraceIdRatioSampler sampler, std::unique_ptr<BatchSpanProcessor> processor,
                 SpanLimits limits = {});
  // The no-op provider: every span it starts is dropped.
  static std::shared_ptr<TracerProvider> noop();

  Tracer tracer(std::string scope_name, std::string scope_version = {});
  // Exports what is queued and stops the export thread; later spans are dropped.
  bool shutdown(std::chrono::milliseconds timeout);

  const Resource& resource() const { return resource_; }
  const TraceIdRatioSampler& sampler() const { return sampler_; }

 private:
  friend class Span;
  friend class Tracer;
  TracerProvider() : sampler_(0.0) {}
  Resource resource_;
  TraceIdRatioSampler sampler_;
  std::unique_ptr<BatchSpanProcessor> processor_;
  SpanLimits limits_;
  std::atomic<bool> shut_down_{false};
};

// The process-wide provider.
void set_global_provider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> global_provider();

// The calling thread's current span context (invalid when none); a scope makes a span current.
SpanContext current_context();
class ContextScope {
 public:
  explicit ContextScope(const SpanContext& ctx);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  SpanContext previous_;
};

}  // namespace vl::platform::otel
