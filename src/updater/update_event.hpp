#pragma once
// The "desktop.update" trace span of each noteworthy outcome of the silent update loop.
#include <optional>
#include <string>
#include <string_view>

namespace vl::updater {

// Starts and ends one span "desktop.update" (tracer scope "velmora-desktop") with the attributes
// "update.stage", "update.result", "update.required", "update.from_version" and, when given,
// "update.to_version". Goes through the global tracer provider; never fails.
void record_update_event(std::string_view stage, std::string_view result, std::optional<std::string> to_version,
                         bool required);

}  // namespace vl::updater
