#pragma once
// Trace export set-up: environment, collector and sampling ratio from the environment, the
// client's resource attributes, and the process's tracer provider.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/otel/tracer.hpp"
#include "platform/result.hpp"

namespace vl::telemetry {

struct TelemetryConfig {
  std::string environment;
  std::string endpoint;  // may carry credentials: never log it
  double ratio = 1.0;
};

// Reads a variable: its value when set and valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

TelemetryConfig resolve_telemetry_config(const EnvReader& env);

// The sampling ratio text: decimal notation (sign, digits, fraction, exponent) or INF,
// INFINITY, NAN in any case; no blanks.
std::optional<double> parse_sampling_ratio(std::string_view text);

// Shortest decimal form without exponent (1.0 is "1").
std::string format_ratio(double ratio);

// The detected attributes, then the client's six over them.
platform::otel::Resource build_resource(const TelemetryConfig& config, const EnvReader& env);

// The exporter to the configured collector (3 s for each request, or OTEL_BSP_EXPORT_TIMEOUT when
// lower), under the batch processor the OTEL_BSP_* variables set, in a provider with the
// configured ratio; the error is the exporter's or the processor's (an export thread that
// could not be started).
Result<std::shared_ptr<platform::otel::TracerProvider>> build_tracer_provider(const TelemetryConfig& config,
                                                                              platform::otel::Resource resource);

// Sets tracing up once and installs the provider globally; the error says why not.
Status init_telemetry();

// TRACER_PROVIDER: set once by a successful init_telemetry, never cleared; null before.
std::shared_ptr<platform::otel::TracerProvider> tracer_provider();

}  // namespace vl::telemetry
