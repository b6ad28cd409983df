/*
 * Configures OpenTelemetry tracing from the environment. It chooses the deployment, collector
 * endpoint and sampling ratio, builds a resource and an OTLP HTTP exporter behind a batch
 * processor, and installs the provider globally. init_telemetry runs the whole path;
 * parse_sampling_ratio and format_ratio read and print the ratio.
 */
#include "telemetry/telemetry.hpp"

#include <charconv>
#include <cmath>
#include <mutex>

#include "lib/log_targets.hpp"
#include "lib/version.hpp"
#include "platform/otel/env.hpp"
#include "platform/otel/exporter.hpp"
#include "platform/otel/propagator.hpp"
#include "vl_settings.hpp"

namespace vl::telemetry {

namespace otel = platform::otel;

namespace {

constexpr std::string_view kServiceName = "velmora-desktop";

std::mutex provider_mu;
// Guarded by provider_mu. It is filled by the first init_telemetry that succeeds and is null
// before that.
std::shared_ptr<otel::TracerProvider> provider_slot;  // TRACER_PROVIDER

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only a is lowered, so b must already be lower case, as every literal passed here is.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

}  // namespace

std::optional<double> parse_sampling_ratio(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off first so "-inf" and "+1e3" reach the same checks as their unsigned
  // forms.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
    return negative ? -INFINITY : INFINITY;
  if (equals_ignore_case(body, "nan")) return NAN;

  // digits [. digits] [e [sign] digits], with at least one digit before the exponent
  std::size_t i = 0, mantissa_digits = 0;
  auto digits = [&] {
    std::size_t n = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++n;
    return n;
  };
  mantissa_digits += digits();
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // A lone "." or an empty text has no mantissa digits and is refused, while "5." and ".5" are
  // accepted.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Trailing text such as "0.5x" or a space is refused here.
  if (i != body.size()) return std::nullopt;
  double value = 0;
  // from_chars reads the validated text; it takes no leading '+', so the sign is ours.
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range covers both overflow and underflow: "1e400" becomes infinity and "1e-400"
    // becomes 0, with the sign applied afterwards.
    value = (body.find_first_of("eE") != std::string_view::npos && body.find("e-") == std::string_view::npos &&
             body.find("E-") == std::string_view::npos)
                ? INFINITY
                : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string format_ratio(double ratio) {
  if (std::isnan(ratio)) return "NaN";
  if (std::isinf(ratio)) return ratio < 0 ? "-inf" : "inf";
  // Fixed notation writes no exponent, so 1e300 prints over 300 digits; the buffer is sized for
  // such values, and "?" comes back only when to_chars reports an error.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, ratio, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("?");
}

TelemetryConfig resolve_telemetry_config(const EnvReader& env) {
  TelemetryConfig c;
  // Example: with nothing set, the environment is "dev", the dev collector is used and the ratio
  // is 1.0; "prod" gives 0.01. An explicit OTLP endpoint overrides the per-environment choice.
  c.environment = env("VL_ENVIRONMENT").value_or("dev");
  if (auto endpoint = env("OTEL_EXPORTER_OTLP_ENDPOINT")) {
    c.endpoint = *endpoint;
  } else if (c.environment == "staging") {
    c.endpoint = settings::VL_COLLECTOR_STAGING;
  } else if (c.environment == "prod") {
    c.endpoint = settings::VL_COLLECTOR_PROD;
  } else {
    c.endpoint = settings::VL_COLLECTOR_DEV;
  }
  std::optional<double> ratio;
  // An unparseable rate falls back to the environment's default rather than failing.
  if (auto text = env("OTEL_SAMPLING_RATE")) ratio = parse_sampling_ratio(*text);
  c.ratio = ratio.value_or(c.environment == "prod" ? 0.01 : 1.0);
  return c;
}

otel::Resource build_resource(const TelemetryConfig& config, const EnvReader& env) {
  otel::Resource r;
  r.attributes = {
      {"service.name", env("OTEL_SERVICE_NAME").value_or("unknown_service")},
      {"telemetry.sdk.name", std::string("opentelemetry")},
      {"telemetry.sdk.language", std::string("cpp")},
      {"telemetry.sdk.version", std::string("1.0.0")},
  };
  // Three layers are merged in order: SDK defaults with OTEL_SERVICE_NAME, then
  // OTEL_RESOURCE_ATTRIBUTES, then the app's own keys, including its own service.name.
  if (auto attrs = env("OTEL_RESOURCE_ATTRIBUTES")) {
    std::vector<otel::KeyValue> detected;
    for (auto& [k, v] : otel::env::parse_key_value_list(*attrs)) detected.push_back({k, v});
    r.merge(detected);
  }
  const std::string version(APP_VERSION);
  r.merge({
      {"service.name", std::string(kServiceName)},
      {"service.version", version},
      {"deployment.environment", config.environment},
      {"cloud.provider", std::string("aws")},
      {"velmora.app_version", version},
      {"velmora.desktop_os", std::string("linux")},
  });
  return r;
}

Result<std::shared_ptr<otel::TracerProvider>> build_tracer_provider(const TelemetryConfig& config,
                                                                   otel::Resource resource) {
  auto exporter = otel::OtlpHttpExporter::create({config.endpoint, std::chrono::seconds(3)}, resource);
  if (!exporter) return std::unexpected(exporter.error());

  // The exporter is held in a shared_ptr so that the export callback given to the batch processor
  // owns it jointly.
  std::shared_ptr<otel::OtlpHttpExporter> shared_exporter = std::move(*exporter);
  auto processor = otel::BatchSpanProcessor::create(
      [shared_exporter](const std::vector<otel::SpanData>& spans, std::chrono::milliseconds timeout) {
        return shared_exporter->export_spans(spans, timeout);
      },
      otel::BatchOptions::from_environment(log::target::telemetry));
  // A failure to create the exporter or the processor is returned as is, and no provider is built.
  if (!processor) return std::unexpected(processor.error());
  return std::make_shared<otel::TracerProvider>(std::move(resource), otel::TraceIdRatioSampler(config.ratio),
                                                std::move(*processor),
                                                otel::SpanLimits::from_environment(log::target::telemetry));
}

Status init_telemetry() {
  const EnvReader env = [](const char* name) { return otel::env::get(name); };
  const TelemetryConfig config = resolve_telemetry_config(env);
  auto built = build_tracer_provider(config, build_resource(config, env));
  if (!built) return std::unexpected(built.error());
  std::shared_ptr<otel::TracerProvider> provider = std::move(*built);
  otel::set_global_provider(provider);
  otel::set_global_propagator(std::make_shared<otel::TraceContextPropagator>());
  {
    std::lock_guard lock(provider_mu);
    // A repeat call replaces the global provider, but provider_slot keeps the first one, so
    // tracer_provider keeps returning it.
    if (!provider_slot) provider_slot = provider;
  }

  log::info(log::target::telemetry, "OTEL: initialized for {} @ {} (sample {})", kServiceName, config.environment,
            format_ratio(config.ratio));
  return {};
}

std::shared_ptr<otel::TracerProvider> tracer_provider() {
  std::lock_guard lock(provider_mu);
  return provider_slot;
}

}  // namespace vl::telemetry
