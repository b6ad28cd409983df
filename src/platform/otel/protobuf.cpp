/*
 * Builds the protobuf bytes of a trace export request by hand. Writer appends wire-format fields
 * to its own string; a nested message is built in its own Writer and copied in as a
 * length-delimited field, so each level is finished before its parent writes its length. The
 * request nests one resource spans, then scope spans, then spans.
 */
#include "platform/otel/protobuf.hpp"

#include <cstring>

namespace vl::platform::otel {

namespace {

enum WireType { Varint = 0, Fixed64 = 1, Len = 2, Fixed32 = 5 };

class Writer {
 public:
  std::string out;

  // Base-128 varint, low seven bits first, the high bit marking that more bytes follow: 300
  // becomes 0xAC 0x02.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  // The key packs field and wire type: field 2 with Len gives 0x12.
  void tag(int field, WireType type) { varint((std::uint64_t(field) << 3) | type); }
  void bytes(int field, const void* data, std::size_t n) {
    tag(field, Len);
    varint(n);
    out.append(static_cast<const char*>(data), n);
  }
  // Empty strings, and zero integers below, are left out, as protobuf readers take an absent field
  // as its default.
  void string(int field, const std::string& s) {
    if (!s.empty()) bytes(field, s.data(), s.size());
  }
  void message(int field, const Writer& m) { bytes(field, m.out.data(), m.out.size()); }
  void uint(int field, std::uint64_t v) {
    if (v == 0) return;
    tag(field, Varint);
    varint(v);
  }
  void fixed64(int field, std::uint64_t v) {
    tag(field, Fixed64);
    // Little-endian, lowest byte first.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
};

Writer any_value(const AttributeValue& value) {
  Writer w;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          w.bytes(1, v.data(), v.size());  // string_value: present even when empty
        } else if constexpr (std::is_same_v<T, bool>) {
          w.tag(2, Varint);
          w.varint(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.tag(3, Varint);
          // A negative value becomes a ten-byte varint through its two's-complement bits.
          w.varint(static_cast<std::uint64_t>(v));
        } else {
          // The remaining alternative is double; its bits are copied unchanged into a fixed64
          // field.
          std::uint64_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          w.fixed64(4, bits);
        }
      },
      value);
  return w;
}

void key_values(Writer& w, int field, const std::vector<KeyValue>& kvs) {
  for (const auto& kv : kvs) {
    Writer m;
    m.string(1, kv.key);
    m.message(2, any_value(kv.value));
    w.message(field, m);
  }
}

Writer span(const SpanData& s) {
  Writer w;
  w.bytes(1, s.context.trace_id.data(), s.context.trace_id.size());
  w.bytes(2, s.context.span_id.data(), s.context.span_id.size());
  w.string(3, s.context.trace_state);
  // An all-zero parent id marks a root span, which gets no parent field.
  if (s.parent_span_id != SpanId{}) w.bytes(4, s.parent_span_id.data(), s.parent_span_id.size());
  w.string(5, s.name);
  w.uint(6, static_cast<std::uint64_t>(s.kind));
  w.fixed64(7, s.start_unix_nano);
  w.fixed64(8, s.end_unix_nano);
  key_values(w, 9, s.attributes);
  w.uint(10, s.dropped_attributes);
  return w;
}

}  // namespace

std::string encode_export_request(const Resource& resource, const std::vector<SpanData>& spans) {
  Writer resource_spans;
  {
    Writer r;
    key_values(r, 1, resource.attributes);
    resource_spans.message(1, r);
  }
  // These pointers point into spans and are used only within this call; scopes are told apart by
  // name and version together.
  std::vector<const InstrumentationScope*> scopes;
  for (const auto& s : spans) {
    bool seen = false;
    for (auto* sc : scopes) seen |= (sc->name == s.scope.name && sc->version == s.scope.version);
    if (!seen) scopes.push_back(&s.scope);
  }
  for (const auto* sc : scopes) {
    Writer scope_spans;
    Writer scope;
    scope.string(1, sc->name);
    scope.string(2, sc->version);
    scope_spans.message(1, scope);
    // Each scope rescans all spans, so spans sharing a scope land in one group whatever their
    // order.
    for (const auto& s : spans)
      if (s.scope.name == sc->name && s.scope.version == sc->version) scope_spans.message(2, span(s));
    resource_spans.message(2, scope_spans);
  }
  Writer request;
  request.message(1, resource_spans);
  return std::move(request.out);
}

}  // namespace vl::platform::otel
