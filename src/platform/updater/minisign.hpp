#pragma once
// minisign signatures (Ed25519): the public-key file, the .minisig file, and their check. Both
// forms are verified: "ED" signs the BLAKE2b-512 digest of the file (what `minisign -S` makes),
// legacy "Ed" signs the file itself (`minisign -l`). The global signature covers the signature
// and the trusted comment, so an edited comment is refused.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vl::platform::minisign {

inline constexpr std::size_t kDigestBytes = 64;  // BLAKE2b-512

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (an untrusted comment line, then the key line).
Result<PublicKey> parse_public_key(std::string_view file_text);
// Base64 (standard alphabet) of such a file, as the update key setting holds it.
Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The text of a .minisig file, and base64 of one.
Result<Signature> parse_signature(std::string_view file_text);
Result<Signature> parse_signature_base64(std::string_view base64);

// Checks the key id, the signature over the digest ("ED") or over the message ("Ed"), then the
// global signature. For "ED" pass the BLAKE2b-512 digest of the message; for "Ed" the message.
Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> digest_or_message);

}  // namespace vl::platform::minisign
