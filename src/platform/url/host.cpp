/*
 * Turns the raw host text of a URL into its serialised form. parse_host decides by shape.
 * Bracketed text goes through parse_ipv6 and serialize_ipv6. Hosts of non-special schemes are
 * percent-encoded as opaque hosts. Special-scheme hosts are percent-decoded, mapped by
 * domain_to_ascii and checked for forbidden code points; when the last label looks numeric they
 * are reparsed by parse_ipv4 and printed again by serialize_ipv4. Every failure comes back as a
 * Result error with a short message, never as a partial host.
 */
#include "platform/url/host.hpp"

#include <optional>
#include <vector>

#include "platform/url/idna.hpp"
#include "platform/url/percent.hpp"

namespace vl::platform::url {

namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_ascii_hex first; any other code point gives a meaningless value.
int hex_digit(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
// These code points make an opaque host fail. Domains are checked against this set plus more, in
// is_forbidden_domain_code_point.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// This is applied to the ASCII output of domain_to_ascii, so a '%' that is still there after
// percent-decoding makes the host fail.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty parts are kept: "a..b" gives {"a","","b"}, "a." gives {"a",""} and "" gives {""}. The
// result is never empty, so callers may call back() on it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The IPv4 number parser: decimal, "0x" hex or "0" octal. Saturates far above 2^32 so that an
// overlong part still counts as a number that is too large.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is not a number, so "1..2" fails as IPv4.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone leaves nothing after the prefix, runs no loop and yields 0. A lone "0" stays
  // decimal, while "010" is octal 8 and "08" fails.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(static_cast<unsigned char>(c)))
      digit = hex_digit(static_cast<unsigned char>(c));
    else if (radix == 10 && is_ascii_digit(static_cast<unsigned char>(c)))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    // The clamp keeps value * radix from overflowing uint64_t. 2^40 is still above every bound
    // parse_ipv4 checks, which is at most 2^32.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, and the last label
// counts if it is all decimal digits or a valid hex or octal number. "a.0x1f" is true and
// "example.com" is false. "a.09" is true through the digit test and then fails in parse_ipv4,
// because 9 is not octal.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    // A host that is only "" or "." has no label to test.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Empty input gives an empty host. A '%' is neither forbidden nor in C0Control, so existing
// escapes pass through unchanged.
Result<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return fail("invalid host character");
    append_percent_encoded(out, c, EncodeSet::C0Control);
  }
  return out;
}

}  // namespace

Result<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // With n parts, the last one must be below 2^(8*(5-n)). That is below 2^32 for one part and
  // below 256 for four. For "0x7f.1" the numbers are [127,1]; 1 < 2^24, and the address is 1 +
  // (127 << 24), which is 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  uint64_t address = numbers.back();
  // The leading numbers fill the high bytes in order: the first goes to bits 24-31, the next to
  // 16-23.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Fills the eight pieces from left to right. At "::", compress records the piece index standing
// for the zeros, and at the end the pieces written after it are moved to the end of the array. A
// dotted IPv4 tail fills two pieces.
Result<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t k) -> char32_t { return k < input.size() ? input[k] : char32_t(-1); };
  constexpr char32_t kEof = char32_t(-1);
  const auto bad = [] { return fail("invalid IPv6 address"); };

  // A leading colon must be part of "::", as in "::1"; ":1" fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      // A second "::" fails.
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits are read per piece; "12345" stops after four and then fails at '5',
    // which is neither '.' nor ':'.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_digit(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex are read again as decimal. The test after this rewind needs
      // two free pieces for the IPv4 tail.
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<uint32_t> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad();
        }
        if (!is_ascii_digit(at(p))) return bad();
        while (is_ascii_digit(at(p))) {
          uint32_t number = at(p) - '0';
          // A number that starts with 0 takes no further digit, so "01" fails, as does any value
          // above 255.
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return bad();
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon such as "1:" fails.
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2": address[0]=1, the second ':' sets piece=2 and compress=2, "2" lands in
    // address[2] and piece becomes 3. Then swaps=1 moves address[2] into address[7], which gives
    // 1:0:0:0:0:0:0:2.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict ">" keeps the first of two equal runs, and best_len starting at 1 means a single
    // zero is never compressed.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // For [1,0,0,2,0,0,0,3], the best run starts at 4 and the output is "1:0:0:2::3".
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // At index 0 there is no colon before it yet; elsewhere the piece before it has already
      // written one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

Result<std::string> parse_host(std::u32string_view input, bool is_special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here because its last character is '[' itself.
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail(v6.error());
    return std::string("[").append(serialize_ipv6(*v6)).append("]");
  }
  // This is tested before the empty check, so a non-special scheme may have an empty host.
  if (!is_special) return parse_opaque_host(input);
  if (input.empty()) return fail("empty host");

  std::string encoded;
  for (char32_t c : input) append_utf8(encoded, c);
  // Code points go to UTF-8, then through percent-decoding, then back to code points; bytes that
  // do not form valid UTF-8 become U+FFFD.
  std::u32string domain = utf8_decode(percent_decode(encoded));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail("invalid domain character");
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return fail(v4.error());
    return serialize_ipv4(*v4);
  }
  return ascii;
}

}  // namespace vl::platform::url
