#pragma once
// OTLP/HTTP span exporter: protobuf export requests POSTed to the collector address.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/otel/types.hpp"
#include "platform/result.hpp"

namespace vl::platform::otel {

struct ExporterOptions {
  std::string endpoint;  // complete address; empty: resolved from the standard variables
  std::chrono::milliseconds timeout{3000};
};

class OtlpHttpExporter {
 public:
  // Fails when the address is not a valid URL or a compression is requested (none is
  // available here).
  static Result<std::unique_ptr<OtlpHttpExporter>> create(ExporterOptions options, Resource resource);

  // Sends one batch within the exporter's timeout, or within limit when that is lower (0: no
  // limit of the caller's). The collector's answer counts by its status alone: 2xx is success.
  // Redirects keep the POST (307, 308), and the headers of the variables go only to the
  // collector's origin; a redirect that would redo the export as a GET, or that leads from https
  // to http, fails it ("collector answered 302"). Its own Content-Type is the only one sent: a
  // header of that name in the variables is left out. The outcome is for the processor only.
  Status export_spans(const std::vector<SpanData>& spans, std::chrono::milliseconds limit = {});

  const std::string& endpoint() const { return endpoint_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  OtlpHttpExporter() = default;
  std::string endpoint_;
  std::chrono::milliseconds timeout_{};
  Resource resource_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace vl::platform::otel
