/*
 * Reads the OTEL_* environment variables in three forms: a string kept only when it is valid
 * UTF-8, a whole number from 0 to max_int that falls back to a default (with a warning when the
 * text is bad), and a comma-separated key=value list whose keys and values are trimmed of blanks
 * and tabs, then percent-decoded.
 */
#include "platform/otel/env.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "platform/white_space.hpp"

namespace vl::platform::otel::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!platform::is_valid_utf8(s)) return std::nullopt;
  return s;
}

namespace {

// Only the whole text counts: " +42 " gives 42, while "12abc", "-1", "+-1" and "2147483648" give
// nothing; from_chars alone would take "-1" and would stop early at "12abc".
std::optional<long> parse_int(std::string_view text) {
  std::string_view digits = platform::trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes no '+'
  long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || digits.front() == '-' || ec != std::errc() || end != digits.data() + digits.size() ||
      n > max_int)
    return std::nullopt;
  return n;
}

}  // namespace

long get_int(const char* name, long fallback, std::string_view log_target) {
  const char* raw = std::getenv(name);
  // A blank value counts as unset, so it falls back without a warning.
  if (!raw || platform::trim_white_space(raw).empty()) return fallback;
  if (auto n = parse_int(raw)) return *n;
  // Quoted and escaped: the value is the user's and may hold anything.
  log::warn(log_target, "{}={:?} is not a whole number from 0 to {}: the default {} is used", name,
            std::string_view(raw), max_int, fallback);
  return fallback;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // A '%' without two hex digits after it is kept as written: "%2C" gives ",", but "%zz" stays
    // "%zz".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_key_value_list(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    // Members are split at commas before decoding, so an encoded comma stays inside a value. The
    // value runs from the first '=' on, so it may hold more '=' signs or be empty. "a=1, b =
    // x%20y,junk,=v" gives (a,1) and (b,"x y"). Duplicate keys are all kept, in order.
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(item.substr(0, eq));
    if (key.empty()) continue;
    out.emplace_back(percent_decode(key), percent_decode(trim(item.substr(eq + 1))));
  }
  return out;
}

}  // namespace vl::platform::otel::env
