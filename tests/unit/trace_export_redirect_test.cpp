// The trace exporter against a collector that redirects with a body that never ends: the export
// follows at once, and the exporter's headers stay with the collector's origin. An https
// collector (support/tls_namespace.hpp: root, else skipped) never moves the export to http.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/otel/exporter.hpp"
#include "support/http_receiver.hpp"
#include "support/redirect_server.hpp"
#include "support/tls_namespace.hpp"

namespace otel = vl::platform::otel;
using Framing = vl::test::RedirectServer::Framing;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const char* kTlsDirVar = "VL_TRACE_EXPORT_TEST_TLS";

// Before main (and so before any thread): re-run this binary where a test CA is the system bundle.
__attribute__((constructor)) void enter_test_namespace() { vl::test::enter_tls_namespace(kTlsDirVar); }

// The test CA's folder goes with the run that made it.
struct RemoveTlsFolder : ::testing::Environment {
  void TearDown() override {
    if (const char* dir = std::getenv(kTlsDirVar)) fs::remove_all(dir);
  }
};
[[maybe_unused]] auto* const remove_tls_folder = ::testing::AddGlobalTestEnvironment(new RemoveTlsFolder);

// support/update_server.py over https with the test CA's certificate, answering from dir/routes.json.
class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& dir) : dir_(dir) {
    set_routes("{}");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", VL_SOURCE_DIR "/tests/support/update_server.py", "--cert",
              (dir / "server.pem").c_str(), "--key", (dir / "server.key").c_str(), "--routes",
              (dir / "routes.json").c_str(), "--log", (dir / "requests.log").c_str(), "--port-file",
              (dir / "port").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 800 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(25ms);
    std::ifstream(dir / "port") >> port_;
  }
  ~HttpsServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void set_routes(const std::string& json) const { std::ofstream(dir_ / "routes.json") << json; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::vector<otel::SpanData> one_span() {
  otel::SpanData span;
  span.context.trace_id.fill(1);
  span.context.span_id.fill(2);
  span.name = "s";
  return {span};
}

// "METHOD target [the exporter's headers it carries] with the batch".
std::string describe(const vl::test::ReceivedRequest& request, const std::string& batch) {
  std::string out = request.method + " " + request.target + " [";
  for (const char* name : {"authorization", "content-type", "cookie", "x-api-key"})
    if (request.headers.contains(name)) out += (out.back() == '[' ? "" : " ") + std::string(name);
  out += "]";
  if (!request.body.empty()) out += request.body == batch ? " with the batch" : " with another body";
  return out;
}

}  // namespace

TEST(TraceExportRedirect, AnEndlessRedirectBodyIsNotRead) {
  for (const auto framing : {Framing::Chunked, Framing::ContentLength}) {
    const char* what = framing == Framing::Chunked ? "chunked" : "content-length";
    vl::test::RedirectServer collector(framing, 307);
    auto exporter = otel::OtlpHttpExporter::create({collector.origin() + "/v1/traces", 3000ms}, {});
    ASSERT_TRUE(exporter.has_value()) << exporter.error();
    // Reading the redirect's body, the export would end on its 3 s timeout.
    auto exported = (*exporter)->export_spans(one_span());
    EXPECT_EQ(exported ? "exported" : exported.error(), "exported") << what;
    EXPECT_LT(collector.redirect_body_bytes(), 1u << 20) << what;
    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u) << what;
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /final") << what;
    EXPECT_FALSE(requests[1].body.empty());
    EXPECT_EQ(requests[1].body, requests[0].body) << what << ": a 307 sends the batch again";
  }
}

// The exporter's headers (API keys, credentials) go only to the collector's origin; a redirect
// that keeps the POST sends the batch on, and one that would make the export a GET ends it as
// failed, with no request made.
TEST(TraceExportRedirect, ARedirectKeepsTheExportersHeadersAndItsPost) {
  struct Case {
    int status;
    bool same_origin;
    std::string outcome;
    std::string redirected;  // the request the redirect led to
  } cases[] = {
      {307, false, "exported", "POST /final [content-type] with the batch"},
      {308, false, "exported", "POST /final [content-type] with the batch"},
      {308, true, "exported", "POST /final [authorization content-type cookie x-api-key] with the batch"},
      {301, false, "collector answered 301", "none"},
      {302, false, "collector answered 302", "none"},
      {303, false, "collector answered 303", "none"},
      {302, true, "collector answered 302", "none"},
  };
  for (const auto& c : cases) {
    const auto what = std::to_string(c.status) + (c.same_origin ? " to the same origin" : " to another origin");
    vl::test::RedirectServer elsewhere(Framing::Chunked);
    vl::test::RedirectServer collector(Framing::Chunked, c.status,
                                       c.same_origin ? "/final" : elsewhere.origin() + "/final");
    ::setenv("OTEL_EXPORTER_OTLP_HEADERS", "Authorization=Bearer%20secret,Cookie=id%3D1,X-Api-Key=key", 1);
    auto exporter = otel::OtlpHttpExporter::create({collector.origin() + "/v1/traces", 3000ms}, {});
    ::unsetenv("OTEL_EXPORTER_OTLP_HEADERS");
    ASSERT_TRUE(exporter.has_value()) << exporter.error();
    auto exported = (*exporter)->export_spans(one_span());
    EXPECT_EQ(exported ? "exported" : exported.error(), c.outcome) << what;

    auto requests = collector.requests();
    ASSERT_FALSE(requests.empty()) << what;
    EXPECT_EQ(describe(requests[0], requests[0].body),
              "POST /v1/traces [authorization content-type cookie x-api-key] with the batch")
        << what;
    const auto others = elsewhere.requests();
    requests.insert(requests.end(), others.begin(), others.end());
    ASSERT_LE(requests.size(), 2u) << what;
    EXPECT_EQ(requests.size() == 2 ? describe(requests[1], requests[0].body) : "none", c.redirected) << what;
  }
}

// The batch is the exporter's, and so is its type: a Content-Type in the variables, in any case,
// is not sent, and the exporter's own goes alone on every hop, to another origin too.
TEST(TraceExportRedirect, TheExportersContentTypeIsTheOnlyOneOnEveryHop) {
  const char* given[] = {"content-type=text/plain", "CONTENT-TYPE=application/json,X-Api-Key=key",
                         "Content-Type=application/json"};
  for (const char* headers : given) {
    for (const bool same_origin : {true, false}) {
      const auto what = std::string(headers) + (same_origin ? " to the same origin" : " to another origin");
      vl::test::RedirectServer elsewhere(Framing::Chunked);
      vl::test::RedirectServer collector(Framing::Chunked, 307, same_origin ? "/final" : elsewhere.origin() + "/final");
      ::setenv("OTEL_EXPORTER_OTLP_HEADERS", headers, 1);
      auto exporter = otel::OtlpHttpExporter::create({collector.origin() + "/v1/traces", 3000ms}, {});
      ::unsetenv("OTEL_EXPORTER_OTLP_HEADERS");
      ASSERT_TRUE(exporter.has_value()) << exporter.error();
      auto exported = (*exporter)->export_spans(one_span());
      EXPECT_EQ(exported ? "exported" : exported.error(), "exported") << what;

      auto requests = collector.requests();
      const auto others = elsewhere.requests();
      requests.insert(requests.end(), others.begin(), others.end());
      ASSERT_EQ(requests.size(), 2u) << what;
      for (auto& request : requests)
        EXPECT_EQ(request.headers["content-type"], "application/x-protobuf") << what << ": " << request.target;
    }
  }
}

// An https collector that sends the export to an http address: the batch never goes out in
// cleartext, and the export fails with the redirect's status, whatever the redirect.
TEST(TraceExportRedirect, AnHttpsCollectorsRedirectToHttpFailsTheExport) {
  const char* tls = std::getenv(kTlsDirVar);
  if (!tls) GTEST_SKIP() << "needs root for a private mount namespace";
  HttpsServer collector(tls);
  vl::test::HttpReceiver cleartext;
  for (const int status : {301, 302, 303, 307, 308}) {
    collector.set_routes(R"({"/v1/traces": {"status": )" + std::to_string(status) +
                         R"(, "headers": {"Location": ")" + cleartext.url("/v1/traces") + R"("}}})");
    auto exporter = otel::OtlpHttpExporter::create({collector.url("/v1/traces"), 10000ms}, {});
    ASSERT_TRUE(exporter.has_value()) << exporter.error();
    auto exported = (*exporter)->export_spans(one_span());
    EXPECT_EQ(exported ? "exported" : exported.error(), "collector answered " + std::to_string(status));
  }
  EXPECT_EQ(cleartext.requests().size(), 0u) << "the batch went out in cleartext";
}
