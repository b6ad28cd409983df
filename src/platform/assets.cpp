/*
 * Finds an entry of the asset table by key and returns its brotli-decoded content. It fails when
 * the key is absent, or when the data does not decode to one complete stream that uses all of its
 * input.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <memory>

namespace vl::platform {

Result<std::string> asset_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = nullptr;
  // Scans every entry without stopping, so when keys repeat the last matching entry wins.
  for (const auto& e : table.entries)
    if (e.key == key) entry = &e;
  if (!entry) return fail(fmt::format("asset {} not found", key));

  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return fail(fmt::format("asset {} is corrupt", key));
  std::string out;
  const uint8_t* in = entry->compressed.data();
  std::size_t in_left = entry->compressed.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder writes at most 16 KiB per call. The loop continues while the decoder reports a
  // full output buffer, appending whatever each call produced.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    uint8_t* next = chunk;
    std::size_t out_left = sizeof chunk;
    r = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - out_left);
  }
  // Anything but a complete stream that used all of its input is a broken entry.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return fail(fmt::format("asset {} is corrupt", key));
  return out;
}

}  // namespace vl::platform
