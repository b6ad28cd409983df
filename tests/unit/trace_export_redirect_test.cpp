// The trace exporter against a collector that redirects with a body that never ends: the export
// follows at once, and a collector's credentials stay with its origin.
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

TEST(TraceExportRedirect, CredentialsGoToTheCollectorsOriginOnly) {
  vl::test::RedirectServer elsewhere(Framing::Chunked);
  vl::test::RedirectServer collector(Framing::Chunked, 308, elsewhere.origin() + "/final");
  ::setenv("OTEL_EXPORTER_OTLP_HEADERS", "Authorization=Bearer%20secret,Cookie=id%3D1,X-Tenant=a", 1);
  auto exporter = otel::OtlpHttpExporter::create({collector.origin() + "/v1/traces", 3000ms}, {});
  ::unsetenv("OTEL_EXPORTER_OTLP_HEADERS");
  ASSERT_TRUE(exporter.has_value()) << exporter.error();
  auto exported = (*exporter)->export_spans(one_span());
  EXPECT_EQ(exported ? "exported" : exported.error(), "exported");
  const auto asked = collector.requests(), redirected = elsewhere.requests();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_EQ(redirected[0].method + " " + redirected[0].target, "POST /final");
  EXPECT_EQ(asked[0].headers.count("authorization") + asked[0].headers.count("cookie"), 2u);
  EXPECT_EQ(redirected[0].headers.count("authorization") + redirected[0].headers.count("cookie"), 0u)
      << "another port, another origin";
  EXPECT_EQ(redirected[0].headers.at("x-tenant"), "a");
}
