#pragma once
// The host of a web address: domains (see idna.hpp), IPv4 and IPv6 addresses and the opaque
// hosts of non-special schemes, parsed and serialised.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vl::platform::url {

// Parses a host as it stands between "//" (and any user info) and the port, given as code points.
// Special schemes (http, https, ws, wss, ftp, file) get domain or IP hosts; the others opaque
// hosts. Gives the serialised host ("example.org", "192.0.2.1", "[::1]").
Result<std::string> parse_host(std::u32string_view input, bool is_special);

// Parses IPv4 in any of its number forms ("0x7f.1", "2130706433"); the caller has already seen
// that the host ends in a number.
Result<uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(uint32_t address);

Result<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input);
// Without brackets; the longest run of zero pieces (two or more) becomes "::".
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);

}  // namespace vl::platform::url
