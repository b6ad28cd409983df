/*
 * Decodes one strictly well-formed UTF-8 sequence at a time; is_valid_utf8 walks a string with it
 * and stops at the first rejected sequence.
 */
#include "platform/utf8.hpp"

namespace vl::platform {

std::pair<char32_t, std::size_t> decode_utf8_front(std::string_view s) {
  constexpr std::pair<char32_t, std::size_t> kInvalid{0, 0};
  if (s.empty()) return kInvalid;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t len;
  char32_t min;
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (s.size() < len) return kInvalid;
  // 0x7F >> len keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Catches the rest of the overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates, and
  // F4 leads above U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  return {cp, len};
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = decode_utf8_front(s);
    if (len == 0) return false;
    s.remove_prefix(len);
  }
  return true;
}

}  // namespace vl::platform
