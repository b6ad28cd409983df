/*
 * Carries a span context across process boundaries in the W3C traceparent and tracestate text
 * entries, and keeps one process-wide propagator behind a mutex, a no-op one until another is set.
 */
#include "platform/otel/propagator.hpp"

#include <mutex>

namespace vl::platform::otel {

namespace {

class NoopPropagator final : public TextMapPropagator {
 public:
  void inject(const SpanContext&, TextMap&) const override {}
  std::optional<SpanContext> extract(const TextMap&) const override { return std::nullopt; }
};

std::mutex mu;
// A function-local static, so the no-op default exists before the first call; it is read and
// replaced only under mu.
std::shared_ptr<const TextMapPropagator>& slot() {
  static std::shared_ptr<const TextMapPropagator> p = std::make_shared<NoopPropagator>();
  return p;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not allowed in traceparent
}

template <std::size_t N>
bool parse_hex(std::string_view s, std::array<std::uint8_t, N>& out) {
  if (s.size() != N * 2) return false;
  for (std::size_t i = 0; i < N; ++i) {
    int hi = hex(s[2 * i]), lo = hex(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = std::uint8_t(hi * 16 + lo);
  }
  return true;
}

}  // namespace

void TraceContextPropagator::inject(const SpanContext& ctx, TextMap& carrier) const {
  if (!ctx.valid()) return;
  carrier["traceparent"] = "00-" + to_hex(ctx.trace_id.data(), 16) + "-" + to_hex(ctx.span_id.data(), 8) +
                           (ctx.sampled ? "-01" : "-00");
  if (!ctx.trace_state.empty()) carrier["tracestate"] = ctx.trace_state;
}

std::optional<SpanContext> TraceContextPropagator::extract(const TextMap& carrier) const {
  auto it = carrier.find("traceparent");
  if (it == carrier.end()) return std::nullopt;
  std::string_view v = it->second;
  // version-traceid-spanid-flags; future versions may append fields after the flags.
  if (v.size() < 55 || v[2] != '-' || v[35] != '-' || v[52] != '-') return std::nullopt;
  std::array<std::uint8_t, 1> version{}, flags{};
  SpanContext ctx;
  if (!parse_hex(v.substr(0, 2), version) || version[0] == 0xff) return std::nullopt;
  if (version[0] == 0 && v.size() != 55) return std::nullopt;
  if (v.size() > 55 && v[55] != '-') return std::nullopt;
  if (!parse_hex(v.substr(3, 32), ctx.trace_id) || !parse_hex(v.substr(36, 16), ctx.span_id) ||
      !parse_hex(v.substr(53, 2), flags) || !ctx.valid())
    return std::nullopt;
  // Only the lowest flag bit is read: flags "03" still give sampled.
  ctx.sampled = flags[0] & 1;
  if (auto ts = carrier.find("tracestate"); ts != carrier.end()) ctx.trace_state = ts->second;
  return ctx;
}

void set_global_propagator(std::shared_ptr<const TextMapPropagator> p) {
  std::lock_guard lock(mu);
  slot() = std::move(p);
}

std::shared_ptr<const TextMapPropagator> global_propagator() {
  std::lock_guard lock(mu);
  // This returns a copy of the pointer, so a caller keeps its propagator alive even if another one
  // is set meanwhile.
  return slot();
}

}  // namespace vl::platform::otel
