/*
 * Checks in-app paths before joining them to the app origin, and makes version 4 UUIDs from kernel
 * randomness.
 */
#include "shell/window/in_app_path.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/fatal.hpp"

namespace vl::shell::window {

namespace {

bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<platform::Url> resolve_in_app_path(const platform::Url& origin, std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // "//host" names another host, and URL parsers read a backslash as a slash, so both are refused
  // before parsing.
  if (path.starts_with("//")) return std::nullopt;
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  if (has_control_character(path)) return std::nullopt;
  auto joined = platform::Url::parse(path, &origin);
  if (!joined) return std::nullopt;
  // Catches any path that the parser still resolves to another scheme, host or port.
  if (joined->origin() != origin.origin()) return std::nullopt;
  return std::move(*joined);
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked or fail with EINTR, so the loop retries until all 16
  // are set.
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::fatal("system randomness is available");
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the version nibble to 4 and the variant bits to 10: b[6] 0xA7 becomes 0x47, and b[8] 0xFF
  // becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace vl::shell::window
