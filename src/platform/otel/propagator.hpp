#pragma once
// W3C trace context ("traceparent", "tracestate") and the process's text-map propagator.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/otel/types.hpp"

namespace vl::platform::otel {

using TextMap = std::map<std::string, std::string>;

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void inject(const SpanContext& ctx, TextMap& carrier) const = 0;
  virtual std::optional<SpanContext> extract(const TextMap& carrier) const = 0;
};

class TraceContextPropagator final : public TextMapPropagator {
 public:
  void inject(const SpanContext& ctx, TextMap& carrier) const override;
  std::optional<SpanContext> extract(const TextMap& carrier) const override;
};

// Until one is installed the global propagator injects and extracts nothing.
void set_global_propagator(std::shared_ptr<const TextMapPropagator> p);
std::shared_ptr<const TextMapPropagator> global_propagator();

}  // namespace vl::platform::otel
