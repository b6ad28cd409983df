/*
 * Decides sampling by comparing part of the trace id with a bound derived once from the ratio.
 */
#include "platform/otel/sampler.hpp"

#include <cmath>

namespace vl::platform::otel {

TraceIdRatioSampler::TraceIdRatioSampler(double ratio) : ratio_(ratio), bound_(0) {
  if (std::isnan(ratio) || ratio <= 0.0) return;
  if (ratio >= 1.0) {
    all_ = true;
    return;
  }
  // Ratio 0.25 gives bound 2^61: a quarter of 63-bit values.
  bound_ = static_cast<std::uint64_t>(ratio * 9223372036854775808.0);  // ratio × 2^63
}

bool TraceIdRatioSampler::should_sample(const TraceId& id) const {
  if (all_) return true;
  std::uint64_t v = 0;
  for (int i = 8; i < 16; ++i) v = (v << 8) | id[i];
  return (v >> 1) < bound_;
}

}  // namespace vl::platform::otel
