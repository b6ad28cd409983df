#pragma once
// Trimming white space in the Unicode sense (the White_Space property) from UTF-8 text.
#include <string_view>

namespace vl::platform {

// Removes the White_Space characters (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace vl::platform
