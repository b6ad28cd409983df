#pragma once
// Base64 of raw bytes in the two alphabets the native services use.
#include <cstdint>
#include <span>
#include <string>

namespace vl::shell::native {

// RFC 4648 section 4 alphabet, with "=" padding.
std::string base64_standard(std::span<const std::uint8_t> bytes);
// RFC 4648 section 5 (URL-safe) alphabet, without padding.
std::string base64_url_unpadded(std::span<const std::uint8_t> bytes);

}  // namespace vl::shell::native
