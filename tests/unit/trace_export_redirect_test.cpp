// The trace exporter against a collector that redirects with a body that never ends: the export
// follows at once, and the exporter's headers stay with the collector's origin.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/otel/exporter.hpp"
#include "support/redirect_server.hpp"

namespace otel = vl::platform::otel;
using Framing = vl::test::RedirectServer::Framing;
using namespace std::chrono_literals;

namespace {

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
