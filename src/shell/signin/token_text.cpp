/*
 * Byte-wise allow-list checks: each test first bounds the length, then requires every byte to pass
 * a private class predicate, so any multi-byte UTF-8 character fails.
 */
#include "shell/signin/token_text.hpp"

#include <algorithm>

namespace vl::shell::signin {

namespace {
bool is_token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}
bool is_slug_char(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
}  // namespace

bool is_token_text(std::string_view text, std::size_t min_len, std::size_t max_len) {
  if (text.size() < min_len || text.size() > max_len) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_valid_workspace_slug(std::string_view text) {
  // Example: "a-b" passes; "-ab", "ab-", an empty text and any 64-byte text fail.
  if (text.empty() || text.size() > 63) return false;
  if (text.front() == '-' || text.back() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_slug_char(static_cast<unsigned char>(c)); });
}

}  // namespace vl::shell::signin
