#include "platform/otel/exporter.hpp"

#include <curl/curl.h>

#include <memory>

#include "platform/http_transfer.hpp"
#include "platform/otel/env.hpp"
#include "platform/otel/protobuf.hpp"

namespace vl::platform::otel {

namespace {

constexpr const char* kContentType = "Content-Type";

// The endpoint the standard variables give when the program passes none.
std::string resolve_empty_endpoint() {
  if (auto v = env::get("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT"); v && !v->empty()) return *v;
  if (auto v = env::get("OTEL_EXPORTER_OTLP_ENDPOINT"); v && !v->empty()) {
    std::string base = *v;
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/v1/traces";
  }
  return "http://localhost:4318/v1/traces";
}

// Checks the address without ever echoing it: it may carry credentials.
Status check_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return fail("OTLP exporter: out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return fail(std::string("OTLP exporter: invalid endpoint URL: ") + curl_url_strerror(rc));
  char* scheme = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  if (s != "http" && s != "https") return fail("OTLP exporter: endpoint URL must be http or https");
  return {};
}

}  // namespace

Result<std::unique_ptr<OtlpHttpExporter>> OtlpHttpExporter::create(ExporterOptions options, Resource resource) {
  for (const char* var : {"OTEL_EXPORTER_OTLP_COMPRESSION", "OTEL_EXPORTER_OTLP_TRACES_COMPRESSION"})
    if (std::getenv(var)) return fail("OTLP exporter: compression is not available in this build");

  std::string endpoint = options.endpoint.empty() ? resolve_empty_endpoint() : options.endpoint;
  if (auto ok = check_url(endpoint); !ok) return std::unexpected(ok.error());

  std::unique_ptr<OtlpHttpExporter> e(new OtlpHttpExporter());
  e->endpoint_ = std::move(endpoint);
  e->timeout_ = options.timeout;
  e->resource_ = std::move(resource);
  e->headers_ = {{kContentType, "application/x-protobuf"}};
  auto add_headers = [&](const char* var) {
    if (auto v = env::get(var))
      for (auto& [k, val] : env::parse_key_value_list(*v)) {
        // The body is the exporter's, and so is the one header that names its type.
        if (curl_strequal(k.c_str(), kContentType)) continue;
        std::erase_if(e->headers_, [&](const auto& h) { return h.first == k; });
        e->headers_.emplace_back(k, val);
      }
  };
  add_headers("OTEL_EXPORTER_OTLP_HEADERS");
  add_headers("OTEL_EXPORTER_OTLP_TRACES_HEADERS");
  return e;
}

Status OtlpHttpExporter::export_spans(const std::vector<SpanData>& spans, std::chrono::milliseconds limit) {
  if (spans.empty()) return {};
  http::Request req;
  req.method = "POST";
  req.url = endpoint_;
  req.headers = headers_;
  // The headers of the variables (API keys, say) are the collector's alone.
  for (const auto& [name, value] : headers_)
    if (name != kContentType) req.origin_only_headers.push_back(name);
  // A batch redone as a GET is not delivered: that redirect's status is the answer.
  req.follow_as_get = false;
  // Nor is one sent on in cleartext after an https collector moved it.
  req.follow_to_http = false;
  req.body = encode_export_request(resource_, spans);
  req.timeout = limit.count() > 0 && (timeout_.count() == 0 || limit < timeout_) ? limit : timeout_;
  // Nothing of the answer is kept: the transfer stops once the head of a response with a body is
  // in, so a collector's endless answer costs neither memory nor time. Its status decides.
  long status = 0;
  http::Sink head_only;
  head_only.on_response = [&status](long s, const http::Headers&) {
    status = s;
    return false;
  };
  // The processor's export thread is this exporter's own: the request may block it.
  auto res = http::perform_blocking(req, std::move(head_only));
  if (status == 0) {  // an answer without a body
    if (!res) return fail(res.error());
    status = res->status;
  }
  if (status < 200 || status >= 300) return fail("collector answered " + std::to_string(status));
  return {};
}

}  // namespace vl::platform::otel
