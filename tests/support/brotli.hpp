#pragma once
// Brotli-compresses a text, as the asset table holds the local pages.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::test {

std::vector<std::uint8_t> brotli_compress(std::string_view text);

}  // namespace vl::test
