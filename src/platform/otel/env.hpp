#pragma once
// The standard OTEL_* environment variables the SDK honours.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/otel/types.hpp"

namespace vl::platform::otel::env {

// The variable's value when set and valid UTF-8.
std::optional<std::string> get(const char* name);

// The largest integer a variable may give (2^31 - 1).
inline constexpr long max_int = 2147483647;

// An integer variable: white space around it is trimmed, then an optional '+' and decimal digits
// from 0 to max_int. Unset, empty or blank gives the fallback; any other value gives the fallback
// too, with one WARN to log_target naming the variable and its value.
long get_int(const char* name, long fallback, std::string_view log_target);

// "k1=v1,k2=v2" lists (OTEL_EXPORTER_OTLP_HEADERS, OTEL_RESOURCE_ATTRIBUTES): trimmed,
// percent-decoded; malformed members are skipped.
std::vector<std::pair<std::string, std::string>> parse_key_value_list(const std::string& text);

}  // namespace vl::platform::otel::env
