#pragma once
// Domain to ASCII for the hosts of web addresses: UTS 46 non-transitional processing with the
// options browsers use, so a host reads here as it does in the web view.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vl::platform::url {

// Maps and checks the domain (case folding, full-width dots, deviation characters such as "ß"
// kept, Punycode for non-ASCII labels), with the bidi and joiner rules on and the hyphen and
// DNS-length rules off. Fails on a disallowed code point, a bad A-label, a bidi or joiner fault,
// or an empty result.
Result<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace vl::platform::url
