/*
 * Records one update outcome as a span that is started and ended at once, so it carries attributes
 * but no meaningful duration. The from-version is always the build's APP_VERSION.
 */
#include "updater/update_event.hpp"

#include "lib/version.hpp"
#include "platform/otel/tracer.hpp"

namespace vl::updater {

void record_update_event(std::string_view stage, std::string_view result, std::optional<std::string> to_version,
                         bool required) {
  auto tracer = platform::otel::global_provider()->tracer("velmora-desktop");
  platform::otel::Span span = tracer.start_span("desktop.update");
  span.set_attribute("update.stage", std::string(stage));
  span.set_attribute("update.result", std::string(result));
  span.set_attribute("update.required", required);
  span.set_attribute("update.from_version", std::string(APP_VERSION));
  // Without a target version the attribute is left off rather than set empty.
  if (to_version) span.set_attribute("update.to_version", std::move(*to_version));
  span.end();
}

}  // namespace vl::updater
