#pragma once
// The records of our small OpenTelemetry tracing SDK.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vl::platform::otel {

using AttributeValue = std::variant<bool, std::int64_t, double, std::string>;

struct KeyValue {
  std::string key;
  AttributeValue value;
};

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  bool sampled = false;
  std::string trace_state;
  bool valid() const;
};

// Kinds as numbered by OTLP.
enum class SpanKind : int { Internal = 1, Server = 2, Client = 3, Producer = 4, Consumer = 5 };

struct InstrumentationScope {
  std::string name;
  std::string version;
};

struct SpanData {
  SpanContext context;
  SpanId parent_span_id{};  // all zero: a root span
  std::string name;
  SpanKind kind = SpanKind::Internal;
  std::uint64_t start_unix_nano = 0;
  std::uint64_t end_unix_nano = 0;
  std::vector<KeyValue> attributes;
  std::uint32_t dropped_attributes = 0;
  InstrumentationScope scope;
};

struct Resource {
  std::vector<KeyValue> attributes;
  // Adds or replaces attributes by key; the merged-in values win.
  void merge(const std::vector<KeyValue>& over);
};

std::string to_hex(const std::uint8_t* bytes, std::size_t n);

}  // namespace vl::platform::otel
