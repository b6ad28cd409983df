/*
 * Turns byte counts into whole-percent progress events. An event is sent only when the percent
 * differs from the last one computed. The last percent is a process-wide atomic shared by every
 * caller.
 */
#include "updater/download_progress.hpp"

#include <algorithm>
#include <limits>

namespace vl::updater {

std::atomic<std::uint64_t> LAST_PROGRESS_PERCENT{std::numeric_limits<std::uint64_t>::max()};

std::optional<std::uint64_t> next_progress_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  std::uint64_t p = 0;
  // On overflow the product saturates, so the percent clamps to 100 instead of wrapping. Normally
  // 50 of 200 bytes gives 5000 / 200 = 25.
  if (__builtin_mul_overflow(received, std::uint64_t{100}, &p)) p = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t percent = std::min<std::uint64_t>(p / *total, 100);
  // exchange stores and compares in one step. The first usable report always differs from the
  // start value 2^64 - 1 and is sent; reports without a usable total leave the stored percent
  // alone.
  if (LAST_PROGRESS_PERCENT.exchange(percent) == percent) return std::nullopt;
  return percent;
}

void report_download_progress(const EmitFn& emit, std::uint64_t received, std::optional<std::uint64_t> total) {
  if (auto percent = next_progress_percent(received, total)) emit("updater:progress", {{"percent", *percent}});
}

}  // namespace vl::updater
