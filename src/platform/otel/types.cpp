/*
 * Validity of span contexts, merging resource attributes by key and hex rendering of ids.
 */
#include "platform/otel/types.hpp"

#include <algorithm>

namespace vl::platform::otel {

bool SpanContext::valid() const {
  // Both ids need a nonzero byte: a random trace id with a zero span id is still invalid.
  auto nonzero = [](const auto& a) { return std::ranges::any_of(a, [](std::uint8_t b) { return b != 0; }); };
  return nonzero(trace_id) && nonzero(span_id);
}

void Resource::merge(const std::vector<KeyValue>& over) {
  for (const auto& kv : over) {
    auto it = std::ranges::find(attributes, kv.key, &KeyValue::key);
    if (it != attributes.end())
      it->value = kv.value;
    else
      attributes.push_back(kv);
  }
}

std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first: bytes 0x0a 0xff give "0aff".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xf]);
  }
  return out;
}

}  // namespace vl::platform::otel
