// The update feed's package signature: base64 of a .minisig file, parsed and checked against a
// fixed key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vl::platform::minisign::parse_public_key(text);
  auto sig = vl::platform::minisign::parse_signature(text);
  if (!sig) sig = vl::platform::minisign::parse_signature_base64(text);
  if (!sig) return 0;
  vl::platform::minisign::PublicKey key;
  key.key_id = sig->key_id;
  const std::uint8_t message[64] = {};
  (void)vl::platform::minisign::verify(key, *sig, {message, sig->prehashed ? sizeof message : 3});
  return 0;
}
