#pragma once
// The OTLP trace export request (opentelemetry/proto/collector/trace/v1) in protobuf wire
// format, written by hand: we only ever encode this one message.
#include <string>
#include <vector>

#include "platform/otel/types.hpp"

namespace vl::platform::otel {

// ExportTraceServiceRequest with one ResourceSpans; spans are grouped by instrumentation scope
// in order of first appearance.
std::string encode_export_request(const Resource& resource, const std::vector<SpanData>& spans);

}  // namespace vl::platform::otel
