/*
 * Implements the URL encode sets, percent-encoding and decoding, the form-urlencoded query format
 * and a UTF-8 codec. Encoding always goes from code point to UTF-8 bytes to "%XX" with uppercase
 * hex, so every byte of an encoded non-ASCII character is escaped. Decoding works on raw bytes and
 * leaves the UTF-8 check to utf8_decode or utf8_sanitize, which replace invalid sequences with
 * U+FFFD.
 */
#include "platform/url/percent.hpp"

namespace vl::platform::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Returns -1 for a non-hex character; percent_decode relies on this to leave a malformed escape
// alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only ASCII can match, because a code point of 0x80 or above would not survive the cast to char
// intact.
bool contains(std::string_view chars, char32_t c) {
  return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  // Every set holds C0 controls, DEL and all non-ASCII code points, so the switch only decides
  // printable ASCII.
  if (c <= 0x1F || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return contains(" \"<>`", c);
    case EncodeSet::Query: return contains(" \"#<>", c);
    case EncodeSet::SpecialQuery: return contains(" \"#<>'", c);
    case EncodeSet::Path: return contains(" \"#<>?`{}", c);
    case EncodeSet::Userinfo: return contains(" \"#<>?`{}/:;=@[\\]^|", c);
    case EncodeSet::Component: return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,", c);
    case EncodeSet::FormUrlencoded: return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~", c);
  }
  // This is reached only for a value outside the named enumerators, which then encodes everything.
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and code points above U+10FFFF are written as U+FFFD. For example, U+00E9 becomes
  // 0xC0|3 = C3 and then 0x80|0x29 = A9.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // Only printable ASCII reaches this line, so the cast to char is exact.
    out += static_cast<char>(c);
    return;
  }
  // Each UTF-8 byte is escaped separately, so "é" becomes "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  for (char32_t c : utf8_decode(utf8)) append_percent_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two hex digits must follow the '%', so "%4" and "%zz" stay literal. A decoded byte may be
    // any value, including NUL or a byte that is invalid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // '+' is replaced before percent-decoding, so an encoded "%2B" stays a plus: "a+b%2B" decodes to
  // "a b+".
  auto decode = [](std::string_view part) {
    std::string plus_as_space(part);
    for (char& c : plus_as_space)
      if (c == '+') c = ' ';
    return utf8_sanitize(percent_decode(plus_as_space));
  };
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view sequence = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Empty sequences are skipped, so "a=1&&b" gives two pairs, the second being ("b","").
    if (sequence.empty()) continue;
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c". A sequence without '='
    // gets an empty value.
    size_t eq = sequence.find('=');
    std::string_view name = sequence.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string& out, std::string_view s) {
    for (char32_t c : utf8_decode(s)) {
      // Space becomes '+' here, so the space in the FormUrlencoded set is never reached, and a
      // literal '+' is written as "%2B".
      if (c == ' ')
        out += '+';
      else
        append_percent_encoded(out, c, EncodeSet::FormUrlencoded);
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair is written as "name=value", even when the value is empty.
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // lo and hi bound only the first continuation byte. After E0 it must be A0 or above (no
    // overlong form), after ED at most 9F (no surrogates), after F0 at least 90, and after F4 at
    // most 8F (nothing above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out as lead bytes because they could only start overlong forms.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte or a byte of F5 or above becomes one U+FFFD each.
      out += 0xFFFD;
      ++i;
      continue;
    }
    // Maximal subpart replacement: stop at the first byte that cannot continue the sequence.
    size_t k = 1;
    bool ok = true;
    for (; k < static_cast<size_t>(len); ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      unsigned char c = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out += 0xFFFD;
      // k covers the lead byte and the continuation bytes that were valid, but not the failing
      // byte, which is read again as a new start. For example, E2 82 41 gives U+FFFD and then 'A'.
      i += k;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

// Every output byte comes from append_utf8, so the result is valid UTF-8 whatever the input.
std::string utf8_sanitize(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char32_t c : utf8_decode(bytes)) append_utf8(out, c);
  return out;
}

}  // namespace vl::platform::url
