/*
 * Reads minisign public-key and signature files into fixed-size fields and checks them with
 * libsodium's Ed25519. Each parser splits the text into lines, base64-decodes the fixed line,
 * checks its length and two-letter tag, then copies fields at fixed offsets. The base64 variants
 * decode a whole file and parse the result as text. verify checks the key id, the detached
 * signature, then the global signature, failing at the first mismatch.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vl::platform::minisign {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void sodium_ready() {
  // A function-local static, so sodium_init runs once per process however many threads call
  // verify.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Four base64 characters give at most three bytes, so a 56-character key line gets a 45-byte
  // buffer and decodes to 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  // Blanks and line ends inside the text are skipped; any other bad character, or output past the
  // buffer, fails.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The file's lines, without their "\r\n" or "\n" ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2) return fail("the update public key is not valid");
  auto raw = base64_decode(lines[1]);
  // 42 bytes: the tag "Ed", an 8-byte key id, then the 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("the update public key is not valid");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return fail("the update public key is not valid");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // The lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return fail("the update signature is not valid");
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes: the two-letter tag, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64 || (*raw)[0] != 'E' ||
      ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
    return fail("the update signature is not valid");
  Signature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return fail("the update signature is not valid");
  return parse_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> digest_or_message) {
  sodium_ready();
  if (sig.key_id != key.key_id) return fail("the update signature was made with another key");
  if (sig.prehashed && digest_or_message.size() != kDigestBytes) return fail("the update signature is not valid");
  if (crypto_sign_verify_detached(sig.signature.data(), digest_or_message.data(), digest_or_message.size(),
                                  key.key.data()) != 0)
    return fail("the update signature does not match the package");
  // The global signature covers the 64 signature bytes followed directly by the comment text, with
  // no separator.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("the trusted comment of the update signature does not verify");
  return {};
}

}  // namespace vl::platform::minisign
