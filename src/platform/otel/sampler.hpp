#pragma once
#include "platform/otel/types.hpp"

namespace vl::platform::otel {

// Samples a trace by its own id alone (not parent-based): the id's lower 8 bytes, read
// big-endian, as a number below ratio × 2^63 are recorded. Ratio >= 1 records every trace;
// ratio <= 0 or NaN none.
class TraceIdRatioSampler {
 public:
  explicit TraceIdRatioSampler(double ratio);
  bool should_sample(const TraceId& trace_id) const;
  double ratio() const { return ratio_; }

 private:
  double ratio_;
  std::uint64_t bound_;
  bool all_ = false;
};

}  // namespace vl::platform::otel
