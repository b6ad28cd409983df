#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log_component.hpp"
#include "platform/otel/env.hpp"
#include "platform/otel/exporter.hpp"
#include "platform/otel/propagator.hpp"
#include "platform/otel/tracer.hpp"
#include "support/http_receiver.hpp"
#include "support/loopback_listener.hpp"
#include "support/silent_peer.hpp"
#include "telemetry/telemetry.hpp"
#include "vl_settings.hpp"
#include "vl_version.hpp"

namespace otel = vl::platform::otel;
using vl::telemetry::EnvReader;

namespace {

// What the test wrote to stdout since CaptureStdout: log lines reach it through the log's own
// writer thread, so they are waited for first.
std::string captured_stdout() {
  vl::log::flush();
  return testing::internal::GetCapturedStdout();
}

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
  auto processor = otel::BatchSpanProcessor::create(
      [exporter](const std::vector<otel::SpanData>& s, std::chrono::milliseconds timeout) {
        return exporter->export_spans(s, timeout);
      },
      options);
  return std::make_shared<otel::TracerProvider>(std::move(resource), otel::TraceIdRatioSampler(ratio),
                                                std::move(*processor));
}

// The telemetry set-up's provider for a collector at endpoint, under the OTEL_* variables given,
// which are unset again once it is built.
std::shared_ptr<otel::TracerProvider> set_up_provider(const std::string& endpoint,
                                                      std::map<std::string, std::string> vars) {
  for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  vl::telemetry::TelemetryConfig config{"test-env", endpoint, 1.0};
  auto provider = vl::telemetry::build_tracer_provider(config, vl::telemetry::build_resource(config, fake_env({})));
  for (const auto& [k, v] : vars) unsetenv(k.c_str());
  EXPECT_TRUE(provider) << (provider ? "" : provider.error());
  return provider ? *provider : nullptr;
}

std::string local_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/v1/traces"; }

otel::SpanData a_span() {
  otel::SpanData span;
  span.context.trace_id.fill(1);
  span.context.span_id.fill(2);
  span.name = "s";
  return span;
}

// The process's peak resident size (VmHWM) in KiB; reset_peak_rss starts it again from the
// present size.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU time (user and system) the whole process has used.
std::chrono::microseconds process_cpu_time() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A collector that answers each request with `head` and then a body that never ends: it writes
// as fast as the client reads, up to 256 MiB, and then holds the connection open in silence.
class EndlessAnswer {
 public:
  explicit EndlessAnswer(std::string head) : head_(std::move(head)), listener_(vl::test::listen_on_loopback()) {
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessAnswer() {
    stop_ = true;
    ::shutdown(listener_.fd.get(), SHUT_RDWR);  // wakes the accept
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port; }
  std::size_t connections() const { return connections_; }

 private:
  void serve() {
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";  // as chunked or raw bytes
    while (!stop_) {
      vl::platform::UniqueFd c(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) return;
      ++connections_;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{c.get(), POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) break;
        const ssize_t n = ::read(c.get(), buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      std::size_t sent = 0;
      bool open = ::send(c.get(), head_.data(), head_.size(), MSG_NOSIGNAL) == ssize_t(head_.size());
      while (open && !stop_) {
        const bool silent = sent >= (std::size_t(256) << 20);
        pollfd p{c.get(), short(silent ? POLLRDHUP : POLLOUT), 0};
        if (::poll(&p, 1, 100) == 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) break;  // the client has gone
        const ssize_t n = ::send(c.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += std::size_t(n);
      }
    }
  }

  std::string head_;
  vl::test::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

// The process's threads, and those of them with the given name.
std::size_t thread_count() {
  return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    n += comm == name;
  }
  return n;
}

// Waits until the export threads of earlier processors are gone from the process's list.
void no_export_threads_left() {
  for (int i = 0; i < 100 && threads_named("OpenTelemetry.T") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(threads_named("OpenTelemetry.T"), 0u);
}

// The export threads running once at least `expected` have named themselves (each does as it
// starts) and a moment has passed for more to show.
std::size_t export_threads_once_started(std::size_t expected) {
  for (int i = 0; i < 200 && threads_named("OpenTelemetry.T") < expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return threads_named("OpenTelemetry.T");
}

// The lines of the log with a WARN.
std::vector<std::string> warnings(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("[WARN]") != std::string::npos) out.push_back(line);
  return out;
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

TEST(OtlpExport, AnEndlessAnswerIsNeitherKeptNorWaitedFor) {
  // The status decides; nothing of the body is read. The exporter's 3 s would be over long
  // before 256 MiB had been kept.
  struct Case {
    const char* head;
    std::optional<std::string> error;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 68719476736\r\n\r\n", std::nullopt},
      {"HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n", "collector answered 503"},
  };
  for (const auto& c : cases) {
    EndlessAnswer collector(c.head);
    auto exporter = *otel::OtlpHttpExporter::create({local_url(collector.port()), std::chrono::seconds(3)}, {});
    reset_peak_rss();
    const long peak_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = exporter->export_spans({a_span()});
    const auto took = std::chrono::steady_clock::now() - start;
    const long grown_kib = peak_rss_kib() - peak_before;

    EXPECT_EQ(collector.connections(), 1u) << c.head;
    if (c.error) {
      ASSERT_FALSE(outcome) << c.head;
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      EXPECT_TRUE(outcome) << c.head << (outcome ? "" : outcome.error());
    }
    EXPECT_LT(took, std::chrono::seconds(2)) << c.head;
    EXPECT_LT(grown_kib, 8192) << c.head;
  }
}

TEST(OtlpExport, AnExportEndsAtTheLowerOfTheTwoTimeouts) {
  // The exporter's own 1 s against the limit the processor gives; 0 gives none, never an export
  // without an end. A collector that never answers holds each export to its end.
  using ms = std::chrono::milliseconds;
  struct Case {
    ms limit, at_least, below;
  } cases[] = {{ms(200), ms(150), ms(900)}, {ms(0), ms(950), ms(5000)}, {ms(60000), ms(950), ms(5000)}};
  vl::test::SilentPeer collector;
  auto exporter = *otel::OtlpHttpExporter::create({local_url(collector.port()), std::chrono::seconds(1)}, {});
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(exporter->export_spans({a_span()}, c.limit));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least) << c.limit.count();
    EXPECT_LT(took, c.below) << c.limit.count();
  }
  EXPECT_EQ(collector.wait_for_connections(3, 0), 3u);
}

TEST(TelemetrySetUp, BatchExportTimeoutCutsTheExportShort) {
  // A collector that accepts and never answers: the export ends at the lower of the batch
  // processor's timeout and the exporter's 3 s.
  vl::test::SilentPeer collector;
  auto provider = set_up_provider(local_url(collector.port()), {{"OTEL_BSP_EXPORT_TIMEOUT", "500"}});
  ASSERT_TRUE(provider);
  provider->tracer("t").start_span("s").end();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(provider->shutdown(std::chrono::seconds(20)));  // the queued span is exported now
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(collector.wait_for_connections(1, 0), 1u);
}

TEST(BatchProcessor, RunsUpToTheConcurrentExportsAtOnce) {
  // Exports to a collector that never answers each hold their connection for the export
  // timeout; more batches than can be in flight wait for one to end.
  for (auto [setting, allowed] : {std::pair<const char*, int>{nullptr, 1}, {"3", 3}}) {
    vl::test::SilentPeer collector;
    auto exporter = *otel::OtlpHttpExporter::create({local_url(collector.port()), std::chrono::seconds(3)}, {});
    if (setting) setenv("OTEL_BSP_MAX_CONCURRENT_EXPORTS", setting, 1);
    setenv("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "1", 1);
    setenv("OTEL_BSP_EXPORT_TIMEOUT", "1000", 1);
    auto options = otel::BatchOptions::from_environment("otel_test");
    for (const char* v : {"OTEL_BSP_MAX_CONCURRENT_EXPORTS", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "OTEL_BSP_EXPORT_TIMEOUT"})
      unsetenv(v);

    std::mutex mu;
    int in_flight = 0, most = 0;
    auto processor = *otel::BatchSpanProcessor::create(
        [&](const std::vector<otel::SpanData>& spans, std::chrono::milliseconds timeout) {
          {
            std::lock_guard lock(mu);
            most = std::max(most, ++in_flight);
          }
          auto outcome = exporter->export_spans(spans, timeout);
          std::lock_guard lock(mu);
          --in_flight;
          return outcome;
        },
        options);
    const int batches = 2 * allowed + 1;
    for (int i = 0; i < batches; ++i) processor->on_end(a_span());
    ASSERT_TRUE(processor->shutdown(std::chrono::seconds(60)));
    EXPECT_EQ(most, allowed) << (setting ? setting : "unset");
    EXPECT_EQ(collector.wait_for_connections(std::size_t(batches), 0), std::size_t(batches));
  }
}

TEST(BatchProcessor, NoScheduleDelayExportsAtOnceAndIdlesWithoutWork) {
  // A delay of 0 exports each span as soon as it is queued; without spans the export thread
  // sleeps. The longest delay never comes in the test and must not spin either.
  for (auto [delay, exports] : {std::pair<const char*, bool>{"0", true}, {"2147483647", false}}) {
    vl::test::HttpReceiver collector;
    auto provider = set_up_provider(collector.url("/v1/traces"), {{"OTEL_BSP_SCHEDULE_DELAY", delay}});
    ASSERT_TRUE(provider);
    auto idle_cpu = [] {
      const auto before = process_cpu_time();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // the interval measured
      return process_cpu_time() - before;
    };
    EXPECT_LT(idle_cpu(), std::chrono::milliseconds(50)) << delay;
    if (exports) {
      provider->tracer("t").start_span("prompt").end();
      EXPECT_EQ(collector.wait_for(1, 3000).size(), 1u) << "not exported well within the default 5 s";
      EXPECT_LT(idle_cpu(), std::chrono::milliseconds(50)) << "after an export";
    }
    EXPECT_TRUE(provider->shutdown(std::chrono::seconds(10)));
  }
}

TEST(BatchProcessor, OptionsFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::size_t queue, batch, concurrent;
    long delay_ms, timeout_ms;
  } cases[] = {
      {{}, 2048, 512, 1, 5000, 30000},
      {{{"OTEL_BSP_MAX_CONCURRENT_EXPORTS", "4"}, {"OTEL_BSP_SCHEDULE_DELAY", "0"}, {"OTEL_BSP_EXPORT_TIMEOUT", "500"}},
       2048, 512, 4, 0, 500},
      {{{"OTEL_BSP_MAX_CONCURRENT_EXPORTS", "0"}, {"OTEL_BSP_MAX_QUEUE_SIZE", "100"}}, 100, 100, 1, 5000, 30000},
      {{{"OTEL_BSP_MAX_CONCURRENT_EXPORTS", "-2"}, {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "x"}}, 2048, 512, 1, 5000, 30000},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    testing::internal::CaptureStdout();
    auto o = otel::BatchOptions::from_environment("otel_test");
    (void)captured_stdout();
    for (const auto& [k, v] : c.env) unsetenv(k.c_str());
    EXPECT_EQ(o.max_queue_size, c.queue);
    EXPECT_EQ(o.max_export_batch_size, c.batch);
    EXPECT_EQ(o.max_concurrent_exports, c.concurrent);
    EXPECT_EQ(o.schedule_delay.count(), c.delay_ms);
    EXPECT_EQ(o.export_timeout.count(), c.timeout_ms);
  }
}

TEST(OtelEnv, IntegerVariablesTakeWholeNumbersUpTo2To31AndWarnOnceOfTheRest) {
  // Blanks around the number are trimmed on both sides; nothing at all is unset, silently.
  struct Case {
    const char* text;
    long value;
    const char* warned;  // the value as the WARN quotes it; null: no WARN
  } cases[] = {
      {"3", 3, nullptr},
      {"0", 0, nullptr},
      {" 3", 3, nullptr},
      {"3 ", 3, nullptr},
      {"\t3\n", 3, nullptr},
      {"+3", 3, nullptr},
      {"2147483647", 2147483647, nullptr},
      {"", 2048, nullptr},
      {"  ", 2048, nullptr},
      {"-1", 2048, "\"-1\""},
      {"-0", 2048, "\"-0\""},
      {"abc", 2048, "\"abc\""},
      {"3x", 2048, "\"3x\""},
      {"3 4", 2048, "\"3 4\""},
      {"1e9", 2048, "\"1e9\""},
      {"0x10", 2048, "\"0x10\""},
      {"+", 2048, "\"+\""},
      {"++3", 2048, "\"++3\""},
      {"2147483648", 2048, "\"2147483648\""},
      {"99999999999999999999", 2048, "\"99999999999999999999\""},
      {"3\n[x][ERROR] forged", 2048, "\"3\\n[x][ERROR] forged\""},
      {"\xff", 2048, "\"\\xff\""},
  };
  for (const auto& c : cases) {
    setenv("OTEL_BSP_MAX_QUEUE_SIZE", c.text, 1);
    testing::internal::CaptureStdout();
    const long value = otel::env::get_int("OTEL_BSP_MAX_QUEUE_SIZE", 2048, "otel_test");
    const auto warned = warnings(captured_stdout());
    unsetenv("OTEL_BSP_MAX_QUEUE_SIZE");
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    if (!c.warned) {
      EXPECT_EQ(warned.size(), 0u) << '"' << c.text << '"';
      continue;
    }
    ASSERT_EQ(warned.size(), 1u) << '"' << c.text << '"';
    EXPECT_TRUE(warned[0].ends_with(std::string("[otel_test][WARN] OTEL_BSP_MAX_QUEUE_SIZE=") + c.warned +
                                    " is not a whole number from 0 to 2147483647: the default 2048 is used"))
        << warned[0];
  }
}

TEST(OtelEnv, EveryIntegerVariableIsReadByTheConvention) {
  // Read as LONG_MAX before, which left the queue without a bound.
  const char* names[] = {"OTEL_BSP_MAX_QUEUE_SIZE", "OTEL_BSP_SCHEDULE_DELAY", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE",
                         "OTEL_BSP_EXPORT_TIMEOUT", "OTEL_BSP_MAX_CONCURRENT_EXPORTS",
                         "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT"};
  for (const char* name : names) setenv(name, "99999999999999999999", 1);
  testing::internal::CaptureStdout();
  const auto options = otel::BatchOptions::from_environment("otel_test");
  const auto limits = otel::SpanLimits::from_environment("otel_test");
  const auto warned = warnings(captured_stdout());
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(options.max_queue_size, 2048u);
  EXPECT_EQ(options.schedule_delay.count(), 5000);
  EXPECT_EQ(options.max_export_batch_size, 512u);
  EXPECT_EQ(options.export_timeout.count(), 30000);
  EXPECT_EQ(options.max_concurrent_exports, 1u);
  EXPECT_EQ(limits.attribute_count, 128u);
  ASSERT_EQ(warned.size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_NE(warned[i].find(std::string("[WARN] ") + names[i] + "=\"99999999999999999999\" is not"), std::string::npos)
        << warned[i];
}

TEST(TelemetrySetUp, ExportThreadsAreCappedAtEightWithAWarning) {
  // 20,000 started as many threads before.
  vl::test::HttpReceiver collector;
  no_export_threads_left();
  testing::internal::CaptureStdout();
  auto provider = set_up_provider(collector.url("/v1/traces"), {{"OTEL_BSP_MAX_CONCURRENT_EXPORTS", "20000"}});
  const auto warned = warnings(captured_stdout());
  ASSERT_TRUE(provider);
  EXPECT_EQ(export_threads_once_started(8), 8u);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].ends_with("[velmora_desktop_lib::telemetry][WARN] OTEL_BSP_MAX_CONCURRENT_EXPORTS=20000 is "
                                  "more than 8 export threads: 8 are used"))
      << warned[0];
  EXPECT_TRUE(provider->shutdown(std::chrono::seconds(10)));

  // Options given in code are held to the same bound.
  no_export_threads_left();
  otel::BatchOptions options;
  options.max_concurrent_exports = 20000;
  auto processor = otel::BatchSpanProcessor::create([](const auto&, auto) -> vl::Status { return {}; }, options);
  ASSERT_TRUE(processor);
  EXPECT_EQ(export_threads_once_started(8), 8u);
}

namespace {

// The sanitizers' options of this run for a child run as another user. They name suppression
// files by path, read when the child starts; that user may not reach them where they are (a
// checkout under a folder of mode 700), so each goes with a copy in `readable`.
std::vector<std::pair<std::string, std::string>> sanitizer_options_for(const std::filesystem::path& readable) {
  static const std::regex suppressions("suppressions=([^ :]+)");
  std::vector<std::pair<std::string, std::string>> options;
  for (const char* name : {"TSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string text = value;
    if (std::smatch m; std::regex_search(text, m, suppressions)) {
      const auto copy = readable / (std::string(name) + ".supp");
      std::filesystem::copy_file(m[1].str(), copy);
      std::filesystem::permissions(copy, std::filesystem::perms(0644));
      text = m.prefix().str() + "suppressions=" + copy.string() + m.suffix().str();
    }
    options.emplace_back(name, std::move(text));
  }
  return options;
}

}  // namespace

TEST(TelemetryInit, ExportThreadThatCannotStartLeavesTheProcessRunningWithoutTracing) {
  // The real limit on processes, in a fresh process of this test run as a user of its own: root
  // is exempt from the limit, and no other process counts against that user.
  if (std::getenv("VL_TEST_LIMITED_CHILD")) {
    // The first thread may start a sanitizer's helper thread: that one is not to meet the limit.
    std::thread([] {}).join();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &limit), 0);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = rlim_t(thread_count() + 2);  // two export threads start, the third cannot
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &limit), 0);
    setenv("OTEL_BSP_MAX_CONCURRENT_EXPORTS", "4", 1);
    auto ok = vl::telemetry::init_telemetry();
    limit.rlim_cur = unlimited;
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &limit), 0);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), "could not start a span export thread: Resource temporarily unavailable");
    EXPECT_EQ(threads_named("OpenTelemetry.T"), 0u) << "the threads started were not stopped";
    EXPECT_EQ(vl::telemetry::tracer_provider(), nullptr);
    EXPECT_FALSE(otel::global_provider()->tracer("t").start_span("s").recording());
    return;
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the child as a user of its own";
  // The binary is opened while still root: that user may not be able to reach it by its path (a
  // build folder under a folder of mode 700, as root's home is).
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const vl::platform::UniqueFd binary(open(self.c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(binary) << self;
  char readable_template[] = "/tmp/vl-limited-child-XXXXXX";
  ASSERT_NE(mkdtemp(readable_template), nullptr);
  const std::filesystem::path readable = readable_template;
  std::filesystem::permissions(readable, std::filesystem::perms(0755));
  const auto sanitizer_options = sanitizer_options_for(readable);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    if (setuid(uid_t(200000 + getpid())) != 0) _exit(120);
    setenv("VL_TEST_LIMITED_CHILD", "1", 1);
    for (const auto& [name, value] : sanitizer_options) setenv(name.c_str(), value.c_str(), 1);
    const char* const argv[] = {
        self.c_str(), "--gtest_filter=TelemetryInit.ExportThreadThatCannotStartLeavesTheProcessRunningWithoutTracing",
        nullptr};
    execveat(binary.get(), "", const_cast<char* const*>(argv), environ, AT_EMPTY_PATH);
    _exit(121);
  }
  close(out[1]);
  std::string output;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, std::size_t(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::filesystem::remove_all(readable);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status) << ":\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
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
