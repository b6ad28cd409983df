#pragma once
// Web addresses as browsers read them: parsing (absolute, or relative to a base), normalising and
// serialising. Special schemes (http, https, ws, wss, ftp, file) get structured hosts, default
// ports dropped and dot segments resolved; every other scheme (deep-link schemes, vlapp, mailto, tel,
// about, javascript, data, blob...) keeps an opaque path or an opaque host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vl::platform {

class Url {
 public:
  // Parses `input` (UTF-8; invalid sequences read as U+FFFD), relative to `base` when given.
  // The error is a short description such as "relative URL without a base".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // Lower case, without ":".
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Serialised host ("example.org", "127.0.0.1", "[::1]"); empty when there is none.
  std::string host() const { return host_.value_or(""); }
  // Distinguishes "file:///x" (empty host) and "sc://" from "mailto:x" (no host).
  bool has_host() const { return host_.has_value(); }
  // The explicit port; none when absent or equal to the scheme's default port.
  std::optional<uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default port (none for schemes without one).
  std::optional<uint16_t> port_or_default() const;
  // Serialised path: "/a/b" for hierarchical paths, the opaque text for "mailto:x".
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The segments of a hierarchical path (still percent-encoded); empty for opaque paths.
  const std::vector<std::string>& path_segments() const { return path_; }
  // Without "?" / "#"; none when the address has no "?" / "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The query's name/value pairs, decoded as application/x-www-form-urlencoded.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;

  std::string href() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp, and for blob: addresses wrapping one of
  // http(s); "null" for every other (opaque) origin.
  std::string origin() const;
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  // Replaces the path the way the address bar's pathname setter does (encoding as needed,
  // resolving dot segments). No effect on an opaque path.
  void set_path(std::string_view path);
  // Replaces the query (a leading "?" is dropped); std::nullopt or "" removes it.
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment (a leading "#" is dropped); std::nullopt or "" removes it.
  void set_fragment(std::optional<std::string_view> fragment);
  // Removes the username and password.
  void clear_credentials() {
    username_.clear();
    password_.clear();
  }

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace vl::platform
