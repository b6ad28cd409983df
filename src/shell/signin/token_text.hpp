#pragma once
// Character-class tests shared by the sign-in code. Lengths are in bytes; a byte outside the
// class (every byte of a non-ASCII character included) fails.
#include <cstddef>
#include <string_view>

namespace vl::shell::signin {

// Between min_len and max_len bytes (both included), each A-Z, a-z, 0-9, "-" or "_".
bool is_token_text(std::string_view text, std::size_t min_len, std::size_t max_len);

// 1 to 63 bytes of a-z, 0-9 and "-", neither starting nor ending with "-".
bool is_valid_workspace_slug(std::string_view text);

}  // namespace vl::shell::signin
