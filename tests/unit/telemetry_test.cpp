#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/otel/exporter.hpp"
#include "platform/otel/propagator.hpp"
#include "platform/otel/tracer.hpp"
#include "support/http_receiver.hpp"
#include "telemetry/telemetry.hpp"
#include "vl_settings.hpp"
#include "vl_version.hpp"

namespace otel = vl::platform::otel;
using vl::telemetry::EnvReader;

namespace {

EnvReader fake_env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string attr(const otel::Resource& r, const std::string& key) {
  for (const auto& kv : r.attributes)
    if (kv.key == key) return std::get<std::string>(kv.value);
  return "<absent>";
}

// Decodes an export request with protoc against the OTLP message definitions.
std::string decode(const std::string& body) {
  char path[] = "/tmp/vl-otlp-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  fwrite(body.data(), 1, body.size(), f);
  fclose(f);
  std::string cmd = std::string("protoc -I ") + VL_SOURCE_DIR + "/tests/support/otlp" +
                    " --decode=opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest otlp_trace.proto < " +
                    path + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  std::remove(path);
  return out;
}

std::shared_ptr<otel::TracerProvider> provider_to(const std::string& endpoint, double ratio = 1.0,
                                                  std::chrono::milliseconds export_timeout = std::chrono::seconds(30)) {
  vl::telemetry::TelemetryConfig config{"test-env", endpoint, ratio};
  auto resource = vl::telemetry::build_resource(config, fake_env({}));
  std::shared_ptr<otel::OtlpHttpExporter> exporter = *otel::OtlpHttpExporter::create({endpoint, export_timeout}, resource);
  otel::BatchOptions options;
  options.schedule_delay = std::chrono::milliseconds(100);
  auto processor = std::make_unique<otel::BatchSpanProcessor>(
      [exporter](const std::vector<otel::SpanData>& s) { return exporter->export_spans(s); }, options);
  return std::make_shared<otel::TracerProvider>(std::move(resource), otel::TraceIdRatioSampler(ratio),
                                                std::move(processor));
}

}  // namespace

TEST(TelemetryConfig, EnvironmentCollectorAndRatioRules) {
  const std::string dev(vl::settings::VL_COLLECTOR_DEV), prod(vl::settings::VL_COLLECTOR_PROD),
      staging(vl::settings::VL_COLLECTOR_STAGING);
  struct Case {
    std::map<std::string, std::string> env;
    std::string environment, endpoint;
    double ratio;
  } cases[] = {
      {{}, "dev", dev, 1.0},
      {{{"VL_ENVIRONMENT", "prod"}}, "prod", prod, 0.01},
      {{{"VL_ENVIRONMENT", "staging"}}, "staging", staging, 1.0},
      {{{"VL_ENVIRONMENT", "Prod"}}, "Prod", dev, 1.0},
      {{{"VL_ENVIRONMENT", "production"}}, "production", dev, 1.0},
      {{{"VL_ENVIRONMENT", ""}}, "", dev, 1.0},
      {{{"VL_ENVIRONMENT", "prod"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "https://c.example"}}, "prod", "https://c.example", 0.01},
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", ""}}, "dev", "", 1.0},
      {{{"VL_ENVIRONMENT", "prod"}, {"OTEL_SAMPLING_RATE", "0.25"}}, "prod", prod, 0.25},
      {{{"VL_ENVIRONMENT", "prod"}, {"OTEL_SAMPLING_RATE", "abc"}}, "prod", prod, 0.01},
      {{{"VL_ENVIRONMENT", "prod"}, {"OTEL_SAMPLING_RATE", ""}}, "prod", prod, 0.01},
      {{{"VL_ENVIRONMENT", "prod"}, {"OTEL_SAMPLING_RATE", " 0.5"}}, "prod", prod, 0.01},
      {{{"VL_ENVIRONMENT", "prod"}, {"OTEL_SAMPLING_RATE", "0,5"}}, "prod", prod, 0.01},
      {{{"OTEL_SAMPLING_RATE", "2"}}, "dev", dev, 2.0},
      {{{"OTEL_SAMPLING_RATE", "-1"}}, "dev", dev, -1.0},
  };
  for (const auto& c : cases) {
    auto got = vl::telemetry::resolve_telemetry_config(fake_env(c.env));
    EXPECT_EQ(got.environment, c.environment);
    EXPECT_EQ(got.endpoint, c.endpoint) << c.environment;
    EXPECT_DOUBLE_EQ(got.ratio, c.ratio) << c.environment;
  }
}

TEST(TelemetryConfig, SamplingRatioText) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"0.25", 0.25}, {"1", 1.0},      {"+1.5", 1.5},   {"-0", 0.0},         {"5.", 5.0},
      {".5", 0.5},    {"1e-2", 0.01},  {"1E+1", 10.0},  {"1e400", INFINITY}, {"INF", INFINITY},
      {"infinity", INFINITY},           {"-Inf", -INFINITY},
      {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0,5", std::nullopt},
      {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"0x10", std::nullopt},
      {"abc", std::nullopt}, {"infinit", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = vl::telemetry::parse_sampling_ratio(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) EXPECT_EQ(*got, *c.value) << c.text;
  }
  auto nan = vl::telemetry::parse_sampling_ratio("nAn");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(TelemetryConfig, RatioIsWrittenShortWithoutExponent) {
  EXPECT_EQ(vl::telemetry::format_ratio(1.0), "1");
  EXPECT_EQ(vl::telemetry::format_ratio(0.01), "0.01");
  EXPECT_EQ(vl::telemetry::format_ratio(1e-7), "0.0000001");
  EXPECT_EQ(vl::telemetry::format_ratio(1e20), "100000000000000000000");
}

TEST(TelemetryResource, ProgramAttributesWinOverDetectedOnes) {
  vl::telemetry::TelemetryConfig config{"staging", "", 1.0};
  auto r = vl::telemetry::build_resource(
      config, fake_env({{"OTEL_SERVICE_NAME", "other"},
                        {"OTEL_RESOURCE_ATTRIBUTES", "team=desk%20top, cloud.provider=gcp,broken"}}));
  EXPECT_EQ(attr(r, "service.name"), "velmora-desktop");
  EXPECT_EQ(attr(r, "service.version"), vl::build::PROJECT_VERSION);
  EXPECT_EQ(attr(r, "velmora.app_version"), vl::build::PROJECT_VERSION);
  EXPECT_EQ(attr(r, "deployment.environment"), "staging");
  EXPECT_EQ(attr(r, "cloud.provider"), "aws");
  EXPECT_EQ(attr(r, "velmora.desktop_os"), "linux");
  EXPECT_EQ(attr(r, "team"), "desk top");
  EXPECT_EQ(attr(r, "telemetry.sdk.name"), "opentelemetry");
}

TEST(TelemetryInit, ExporterThatCannotBeBuiltIsAnError) {
  setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "https://has a blank/v1/traces", 1);
  auto bad_url = vl::telemetry::init_telemetry();
  EXPECT_FALSE(bad_url);
  setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "https://user:secret@collector.example/v1/traces", 1);
  setenv("OTEL_EXPORTER_OTLP_COMPRESSION", "gzip", 1);
  auto compressed = vl::telemetry::init_telemetry();
  ASSERT_FALSE(compressed);
  EXPECT_EQ(compressed.error().find("secret"), std::string::npos);
  unsetenv("OTEL_EXPORTER_OTLP_COMPRESSION");
  unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  EXPECT_EQ(vl::telemetry::tracer_provider(), nullptr);
}

TEST(OtlpExport, SpansArriveAsProtobufAtTheCollectorPath) {
  vl::test::HttpReceiver collector;
  auto provider = provider_to(collector.url("/v1/traces"));
  {
    auto tracer = provider->tracer("velmora-desktop");
    auto span = tracer.start_span("desktop.update");
    span.set_attribute("update.stage", std::string("install"));
    span.set_attribute("update.required", true);
    span.set_attribute("count", std::int64_t(7));
    span.set_attribute("ratio", 0.5);
    otel::ContextScope scope(span.context());
    auto child = tracer.start_span("child");
    EXPECT_EQ(child.context().trace_id, span.context().trace_id);
  }
  ASSERT_TRUE(provider->shutdown(std::chrono::seconds(30)));
  auto reqs = collector.requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/traces");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/x-protobuf");
  std::string text;
  for (const auto& r : reqs) text += decode(r.body);
  for (const char* want : {"name: \"desktop.update\"", "name: \"child\"", "parent_span_id:",
                           "key: \"update.stage\"", "string_value: \"install\"", "bool_value: true",
                           "int_value: 7", "double_value: 0.5", "key: \"service.name\"",
                           "string_value: \"velmora-desktop\"", "string_value: \"test-env\"",
                           "scope {\n      name: \"velmora-desktop\"", "kind: 1"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST(OtlpExport, SpansEndedAfterShutdownAreDropped) {
  vl::test::HttpReceiver collector;
  auto provider = provider_to(collector.url("/v1/traces"));
  ASSERT_TRUE(provider->shutdown(std::chrono::seconds(30)));
  provider->tracer("t").start_span("late").end();
  // Gone, the provider has joined its export thread: whatever it was to send has been received.
  provider.reset();
  EXPECT_TRUE(collector.requests().empty());
}

TEST(OtlpExport, HangingCollectorNeitherBlocksSpansNorOverrunsTheShutdownBound) {
  // The export waits out its timeout on a collector that never answers; the bounds below are
  // far below it. The provider is declared first so that it goes last: the collector, going
  // first, closes the held request and ends that wait.
  constexpr auto export_timeout = std::chrono::seconds(60), bound = std::chrono::seconds(20);
  std::shared_ptr<otel::TracerProvider> provider;
  vl::test::HttpReceiver collector(200, vl::test::HttpReceiver::Mode::Hang);
  provider = provider_to(collector.url("/v1/traces"), 1.0, export_timeout);
  auto tracer = provider->tracer("t");
  tracer.start_span("first").end();
  ASSERT_EQ(collector.wait_for(1, 30000).size(), 1u) << "no export is hanging";

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i) tracer.start_span("s").end();  // more than the queue holds
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(provider->shutdown(std::chrono::milliseconds(500)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
}

TEST(Sampler, DecidesOnTheTraceIdAlone) {
  otel::TraceId low{}, high{};
  low[15] = 1;
  high.fill(0xff);
  EXPECT_TRUE(otel::TraceIdRatioSampler(0.5).should_sample(low));
  EXPECT_FALSE(otel::TraceIdRatioSampler(0.5).should_sample(high));
  EXPECT_TRUE(otel::TraceIdRatioSampler(1.0).should_sample(high));
  EXPECT_TRUE(otel::TraceIdRatioSampler(INFINITY).should_sample(high));
  for (double none : {0.0, -1.0, double(NAN)}) EXPECT_FALSE(otel::TraceIdRatioSampler(none).should_sample(low));
}

TEST(Propagator, TraceContextRoundTripsAndRejectsMalformedHeaders) {
  otel::TraceContextPropagator p;
  otel::SpanContext ctx;
  ctx.trace_id.fill(0xab);
  ctx.span_id.fill(0x01);
  ctx.sampled = true;
  otel::TextMap carrier;
  p.inject(ctx, carrier);
  EXPECT_EQ(carrier["traceparent"], "00-abababababababababababababababab-0101010101010101-01");
  auto back = p.extract(carrier);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->trace_id, ctx.trace_id);
  EXPECT_TRUE(back->sampled);
  for (const char* bad : {"00-00000000000000000000000000000000-0101010101010101-01",
                          "00-ABABABABABABABABABABABABABABABAB-0101010101010101-01",
                          "ff-abababababababababababababababab-0101010101010101-01",
                          "00-abababababababababababababababab-0101010101010101-01-extra", "garbage"})
    EXPECT_FALSE(p.extract({{"traceparent", bad}})) << bad;
}
