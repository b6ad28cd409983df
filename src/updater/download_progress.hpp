#pragma once
// Whole-percent "updater:progress" events while a package downloads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"

namespace vl::updater {

// The percent of the last report that had a usable total; 2^64 - 1 (no percent) at start.
extern std::atomic<std::uint64_t> LAST_PROGRESS_PERCENT;

// The percent to send for this report, or none (no usable total, or the same percent as the last
// report computed). Updates LAST_PROGRESS_PERCENT.
std::optional<std::uint64_t> next_progress_percent(std::uint64_t received, std::optional<std::uint64_t> total);

using EmitFn = std::function<void(std::string_view name, nlohmann::json payload)>;

// received: package bytes so far, the piece just received included; total: the announced length.
void report_download_progress(const EmitFn& emit, std::uint64_t received, std::optional<std::uint64_t> total);
void report_download_progress(const platform::AppHandle& app, std::uint64_t received,
                              std::optional<std::uint64_t> total);

}  // namespace vl::updater
