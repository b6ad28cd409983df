#pragma once
// The standard OTEL_* environment variables the SDK honours.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/otel/types.hpp"

namespace vl::platform::otel::env {

// The variable's value when set and valid UTF-8.
std::optional<std::string> get(const char* name);

// A non-negative integer variable; unset, empty or malformed gives the fallback.
long get_int(const char* name, long fallback);

// "k1=v1,k2=v2" lists (OTEL_EXPORTER_OTLP_HEADERS, OTEL_RESOURCE_ATTRIBUTES): trimmed,
// percent-decoded; malformed members are skipped.
std::vector<std::pair<std::string, std::string>> parse_key_value_list(const std::string& text);

}  // namespace vl::platform::otel::env
