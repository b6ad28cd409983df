/*
 * Starts spans, records their attributes and hands ended spans to the provider's batch processor.
 * A Tracer takes its parent from the thread-local current context, which ContextScope sets and
 * restores; a recording Span holds its provider until end. The global provider sits in a static
 * slot behind a mutex.
 */
#include "platform/otel/tracer.hpp"

#include <sodium.h>

#include "platform/otel/env.hpp"

namespace vl::platform::otel {

namespace {

thread_local SpanContext tls_current;

std::uint64_t now_unix_nano() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
}

template <class A>
void random_nonzero(A& a) {
  // sodium_init runs once, on the first call from any thread, through the function-local static.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  // An all-zero id would make SpanContext::valid false, so such a draw is repeated.
  do randombytes_buf(a.data(), a.size());
  while (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; }));
}

std::mutex global_mu;
std::shared_ptr<TracerProvider>& global_slot() {
  // Starts as the no-op provider until set_global_provider replaces it.
  static std::shared_ptr<TracerProvider> slot = TracerProvider::noop();
  return slot;
}

}  // namespace

SpanLimits SpanLimits::from_environment(std::string_view log_target) {
  SpanLimits l;
  l.attribute_count =
      std::size_t(env::get_int("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", long(l.attribute_count), log_target));
  // Event and link limits (OTEL_SPAN_EVENT_COUNT_LIMIT, OTEL_SPAN_LINK_COUNT_LIMIT): spans here
  // carry neither.
  return l;
}

Span::~Span() { end(); }

void Span::set_attribute(std::string key, AttributeValue value) {
  if (!recording()) return;
  // A key already present is replaced even at the limit; only new keys count against it: with
  // limit 2 and keys a and b set, a new key c adds one to dropped_attributes, while setting a
  // again still takes.
  for (auto& kv : data_.attributes)
    if (kv.key == key) {
      kv.value = std::move(value);
      return;
    }
  if (data_.attributes.size() >= attribute_limit_) {
    ++data_.dropped_attributes;
    return;
  }
  data_.attributes.push_back({std::move(key), std::move(value)});
}

void Span::end() {
  // Once ended_ is set and the provider reset, recording is false, so later calls, the
  // destructor's included, do nothing.
  if (!recording()) return;
  ended_ = true;
  data_.end_unix_nano = now_unix_nano();
  if (!provider_->shut_down_.load() && provider_->processor_) provider_->processor_->on_end(std::move(data_));
  provider_.reset();
}

Tracer::Tracer(std::shared_ptr<TracerProvider> provider, InstrumentationScope scope)
    : provider_(std::move(provider)), scope_(std::move(scope)) {}

Span Tracer::start_span(std::string name) {
  Span span;
  // A default Span, which is not recording, stands for every dropped span.
  if (!provider_ || !provider_->processor_ || provider_->shut_down_.load()) return span;
  const SpanContext parent = tls_current;
  SpanContext ctx;
  // A child keeps its parent's trace id and state, so the sampler, which looks only at the trace
  // id, decides alike for every span of a trace.
  if (parent.valid()) {
    ctx.trace_id = parent.trace_id;
    ctx.trace_state = parent.trace_state;
  } else {
    random_nonzero(ctx.trace_id);
  }
  random_nonzero(ctx.span_id);
  ctx.sampled = provider_->sampler_.should_sample(ctx.trace_id);
  if (!ctx.sampled) return span;
  span.provider_ = provider_;
  span.attribute_limit_ = provider_->limits_.attribute_count;
  span.data_.context = ctx;
  if (parent.valid()) span.data_.parent_span_id = parent.span_id;
  span.data_.name = std::move(name);
  span.data_.scope = scope_;
  span.data_.start_unix_nano = now_unix_nano();
  return span;
}

TracerProvider::TracerProvider(Resource resource, TraceIdRatioSampler sampler,
                               std::unique_ptr<BatchSpanProcessor> processor, SpanLimits limits)
    : resource_(std::move(resource)), sampler_(sampler), processor_(std::move(processor)), limits_(limits) {}

std::shared_ptr<TracerProvider> TracerProvider::noop() {
  return std::shared_ptr<TracerProvider>(new TracerProvider());
}

Tracer TracerProvider::tracer(std::string scope_name, std::string scope_version) {
  return Tracer(shared_from_this(), {std::move(scope_name), std::move(scope_version)});
}

bool TracerProvider::shutdown(std::chrono::milliseconds timeout) {
  // exchange lets only the first call shut the processor down; later calls report true at once.
  if (shut_down_.exchange(true)) return true;
  return processor_ ? processor_->shutdown(timeout) : true;
}

void set_global_provider(std::shared_ptr<TracerProvider> provider) {
  std::lock_guard lock(global_mu);
  global_slot() = std::move(provider);
}

std::shared_ptr<TracerProvider> global_provider() {
  std::lock_guard lock(global_mu);
  return global_slot();
}

SpanContext current_context() { return tls_current; }

// Nested scopes restore contexts in reverse order, each its own saved one.
ContextScope::ContextScope(const SpanContext& ctx) : previous_(tls_current) { tls_current = ctx; }
ContextScope::~ContextScope() { tls_current = previous_; }

}  // namespace vl::platform::otel
