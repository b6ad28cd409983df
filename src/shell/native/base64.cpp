/*
 * Base64-encodes bytes with libsodium. One helper sizes the output from libsodium's encoded
 * length, encodes into that buffer and trims the trailing NUL; the two public functions only
 * choose the variant.
 */
#include "shell/native/base64.hpp"

#include <sodium.h>

namespace vl::shell::native {
namespace {

std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  // The length includes the NUL. For example, 32 bytes in the unpadded URL-safe variant give 44
  // here and 43 after the trim.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

}  // namespace

std::string base64_standard(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64_url_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace vl::shell::native
