/*
 * Compresses a text with Brotli at the default quality and window in text mode, for use as test
 * input.
 */
#include "support/brotli.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace vl::test {

std::vector<std::uint8_t> brotli_compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  // The encoder replaced size with the bytes it actually wrote, so the buffer shrinks to the
  // compressed stream.
  out.resize(size);
  return out;
}

}  // namespace vl::test
