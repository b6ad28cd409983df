#pragma once
// Percent-encoding as web addresses use it: the encode sets of the URL parser, percent-decoding,
// and the application/x-www-form-urlencoded form of query strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::platform::url {

enum class EncodeSet : uint8_t {
  C0Control,     // C0 controls and everything above U+007E
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
  Component,     // Userinfo + $ % & + ,
  FormUrlencoded // Component + ! ' ( ) ~
};

// True when the code point is in the set.
bool in_encode_set(char32_t c, EncodeSet set);

// Appends the code point, as UTF-8 and percent-encoded when it is in the set.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Percent-encodes UTF-8 text (invalid sequences become U+FFFD first).
std::string percent_encode(std::string_view utf8, EncodeSet set);

// Replaces each "%" followed by two hex digits with that byte; other bytes stay as they are.
std::string percent_decode(std::string_view text);

// Parses an application/x-www-form-urlencoded string ("a=1&b=%20") into its name/value pairs,
// in order: "+" is a space, the bytes are percent-decoded and read as UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// Serialises name/value pairs as application/x-www-form-urlencoded (space as "+").
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes UTF-8 into code points; an invalid or truncated sequence becomes one U+FFFD.
std::u32string utf8_decode(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// Re-encodes bytes as valid UTF-8 (invalid sequences become U+FFFD).
std::string utf8_sanitize(std::string_view bytes);

}  // namespace vl::platform::url
