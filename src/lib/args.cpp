/*
 * Reads typed arguments of a page command call from its JSON args and words every refusal as text.
 * Each `read_arg` specialization first goes through `lookup`, which refuses bytes payloads and
 * absent keys. It then checks the value's type and wraps any cause with the key and command name.
 * `describe` and `invalid_type` render the offending value. `debug_quoted` and `float_text` keep
 * that rendering valid UTF-8 and write numbers positionally. A recent meeting is accepted either
 * as an object or as a two-element array.
 */
#include "lib/args.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace vl {

namespace {

// Appends the code point as UTF-8.
void put_utf8(std::string& out, std::uint32_t cp) {
  // No validation here: callers pass code points from `next_code_point`, which never yields
  // surrogates or values above 0x10FFFF. Example: U+00E9 gives 0xC3 (0xC0 | 3), then 0xA9 (0x80 |
  // 0x29).
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; invalid or truncated sequences give U+FFFD for one byte.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  // The comma expression advances past the ASCII byte, then returns it.
  if (b0 < 0x80) return ++i, b0;
  // Leads 0xC0 and 0xC1 are excluded because they could only encode overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    const std::uint32_t cp = ((b0 & 0x1Fu) << 6) | at(1);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const std::uint32_t cp = ((b0 & 0x0Fu) << 12) | (at(1) << 6) | at(2);
    // Rejects overlong forms below 0x800 and the surrogate range. A rejected sequence falls
    // through to the four-byte test, which cannot match an 0xE* lead.
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return i += 3, cp;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const std::uint32_t cp = ((b0 & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    // An 0xF4 lead can still overshoot: F4 90 80 80 computes to 0x110000 and is refused.
    if (cp >= 0x10000 && cp <= 0x10FFFF) return i += 4, cp;
  }
  // Only one byte is consumed, so the rest is decoded afresh. A truncated E2 82 yields two U+FFFD.
  ++i;
  return 0xFFFD;
}

// The text in double quotes, with quotes, backslashes and control characters escaped; always
// valid UTF-8, whatever the input held.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
          out += fmt::format("\\u{{{:x}}}", cp);
        else
          put_utf8(out, cp);
    }
  }
  return out + "\"";
}

// A floating-point number written positionally with its shortest round-trip digits, always
// with a decimal point: 1.5, 100.0, 0.0000001.
std::string float_text(double d) {
  char buf[64];
  // Scientific format without a precision gives the shortest round-trip digits: 1.5 gives
  // "1.5e+00" and 100.0 gives "1e+02"; `stoi` accepts the '+' sign.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  const int exp = std::stoi(std::string(sci.substr(e + 1)));
  std::string sign;
  if (mant.starts_with('-')) sign = "-", mant.remove_prefix(1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  // Traces: "1e+02" has digits "1" and int_len 3, giving "100.0". "1.5e+00" splits as "1.5".
  // "1e-07" gets six zeros after "0.", giving "0.0000001".
  if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return sign + out;
}

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  // Non-object args, such as an array or null, make every key count as missing.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string wrap(const platform::CommandCall& call, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, cause);
}

// The argument's JSON value, or the wrapped missing-key or bytes-payload text.
Result<const nlohmann::json*> lookup(const platform::CommandCall& call, std::string_view key) {
  // A bytes payload is refused before any lookup, so its text never claims the key is missing.
  if (call.bytes_payload)
    return fail(wrap(call, key,
                     fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 call.command, key)));
  const nlohmann::json* value = find_member(call.args, key);
  if (!value) return fail(wrap(call, key, fmt::format("command {} missing required key {}", call.command, key)));
  return value;
}

Result<std::string> string_of(const nlohmann::json& v) {
  // Only JSON strings pass; numbers and booleans are not converted.
  if (!v.is_string()) return fail(args::invalid_type(v, "a string"));
  return v.get<std::string>();
}

}  // namespace

namespace args {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // Signed and unsigned integers both read as "integer".
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case nlohmann::json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    // A discarded value is described as "null", just like a real null.
    case nlohmann::json::value_t::discarded: break;
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Result<RecentMeeting> read_recent_meeting(const nlohmann::json& element) {
  if (element.is_object()) {
    // Members in ascending key order: a wrong type is reported when its member is visited,
    // absent members after the visit, "id" before "title".
    std::optional<std::string> id, title;
    // nlohmann objects default to a sorted map, so "id" is met before "title". With {"title":5}
    // the type error wins over the missing id. Other keys are ignored.
    for (const auto& [key, value] : element.items()) {
      if (key != "id" && key != "title") continue;
      auto text = string_of(value);
      if (!text) return fail(text.error());
      (key == "id" ? id : title) = std::move(*text);
    }
    if (!id) return fail("missing field `id`");
    if (!title) return fail("missing field `title`");
    return RecentMeeting{std::move(*id), std::move(*title)};
  }
  if (element.is_array()) {
    // By position, [id, title]; each element is checked before the length.
    constexpr std::string_view two = "struct RecentMeeting with 2 elements";
    std::string fields[2];
    for (std::size_t i = 0; i < 2; ++i) {
      // ["a"] gives "invalid length 1, expected struct RecentMeeting with 2 elements". [5] gives
      // the type error instead, because elements are checked before length.
      if (i >= element.size()) return fail(fmt::format("invalid length {}, expected {}", i, two));
      auto text = string_of(element[i]);
      if (!text) return fail(text.error());
      fields[i] = std::move(*text);
    }
    // ["a","b","c"] gives "invalid length 3, expected fewer elements in array".
    if (element.size() > 2) return fail(fmt::format("invalid length {}, expected fewer elements in array", element.size()));
    return RecentMeeting{std::move(fields[0]), std::move(fields[1])};
  }
  // Any other type, such as a string, is refused with its description, e.g. string "x".
  return fail(invalid_type(element, "struct RecentMeeting"));
}

}  // namespace args

template <>
Result<std::string> read_arg<std::string>(const platform::CommandCall& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  auto text = string_of(**value);
  // `lookup` errors arrive already wrapped. Only type causes are wrapped here, e.g. "invalid args
  // `title` for command `c`: invalid type: boolean `true`, expected a string".
  if (!text) return fail(wrap(call, key, text.error()));
  return text;
}

template <>
Result<bool> read_arg<bool>(const platform::CommandCall& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  // Only a JSON boolean passes; 0, 1 and "true" are refused.
  if (!(*value)->is_boolean()) return fail(wrap(call, key, args::invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

template <>
Result<std::vector<RecentMeeting>> read_arg<std::vector<RecentMeeting>>(const platform::CommandCall& call,
                                                                        std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return fail(value.error());
  const nlohmann::json& list = **value;
  if (!list.is_array()) return fail(wrap(call, key, args::invalid_type(list, "a sequence")));
  std::vector<RecentMeeting> out;
  out.reserve(list.size());
  for (const auto& element : list) {
    auto meeting = args::read_recent_meeting(element);
    // The first bad element ends the read. Its position is not part of the text.
    if (!meeting) return fail(wrap(call, key, meeting.error()));
    out.push_back(std::move(*meeting));
  }
  return out;
}

}  // namespace vl
