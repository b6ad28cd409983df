#pragma once
// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above U+10FFFF).
#include <cstddef>
#include <string_view>
#include <utility>

namespace vl::platform {

// The code point at the start of s and its length in bytes; length 0 when s does not start with
// a well-formed sequence.
std::pair<char32_t, std::size_t> decode_utf8_front(std::string_view s);

bool is_valid_utf8(std::string_view s);

}  // namespace vl::platform
