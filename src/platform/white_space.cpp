#include "platform/white_space.hpp"

#include <array>

namespace vl::platform {

namespace {

// Encodes c as UTF-8 into out; returns the length.
size_t encode(char32_t c, std::array<char, 3>& out) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (c >> 12));
  out[1] = char(0x80 | ((c >> 6) & 0x3F));
  out[2] = char(0x80 | (c & 0x3F));
  return 3;
}

// Length of the white-space character that text starts (front) or ends (back) with; 0 if none.
size_t white_space_at(std::string_view text, bool front) {
  static constexpr char32_t all[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                     0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                     0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                     0x3000};
  for (char32_t c : all) {
    std::array<char, 3> buf{};
    std::string_view enc(buf.data(), encode(c, buf));
    if (front ? text.starts_with(enc) : text.ends_with(enc)) return enc.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (size_t n = white_space_at(text, true)) text.remove_prefix(n);
  while (size_t n = white_space_at(text, false)) text.remove_suffix(n);
  return text;
}

}  // namespace vl::platform
