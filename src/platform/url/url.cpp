/*
 * Parses URL strings into Url values and serialises them back. UrlParser::run decodes the input to
 * code points, trims and strips tab and newline characters, then feeds each code point and one
 * final kEof to step. The states in step write the Url's fields directly and share pointer_, two
 * buffers and three flags across calls; a state moves pointer_ back to have a code point read
 * again. Url::parse starts the machine at the scheme state, while set_path reruns it from the
 * path-start state as an override, in which '?' and '#' count as path characters. The other Url
 * methods read or encode the same fields.
 */
#include "platform/url/url.hpp"

#include <utility>

#include "platform/url/host.hpp"
#include "platform/url/percent.hpp"

namespace vl::platform {

using url::EncodeSet;
using url::append_percent_encoded;

namespace {

// Code points from utf8_decode never exceed U+10FFFF, so this value cannot be mistaken for input.
constexpr char32_t kEof = char32_t(-1);

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t to_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// These tests see segments after percent-encoding, and the comparison ignores case, so "%2E"
// counts as a dot and "/a/%2e%2E/b" resolves to "/b".
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// "c:" or "c|".
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}


enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

// Non-special schemes and "file" have no default. The parser drops an explicit port that equals
// the default.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The basic URL parser: one pass of a state machine over the input's code points.
class UrlParser {
 public:
  // With no override this is a full parse. With an override, run starts in that state and skips
  // the trimming of spaces and controls.
  UrlParser(Url& url, const Url* base, std::optional<State> override)
      : url_(url), base_(base), override_(override) {}

  Status run(std::string_view raw) {
    std::u32string decoded = url::utf8_decode(raw);
    std::u32string_view trimmed = decoded;
    // Only full parses trim leading and trailing C0 controls and spaces.
    if (!override_) {
      while (!trimmed.empty() && trimmed.front() <= 0x20) trimmed.remove_prefix(1);
      while (!trimmed.empty() && trimmed.back() <= 0x20) trimmed.remove_suffix(1);
    }
    for (char32_t c : trimmed)
      if (c != 0x09 && c != 0x0A && c != 0x0D) input_ += c;

    State state = override_.value_or(State::SchemeStart);
    const auto end = static_cast<ptrdiff_t>(input_.size());
    // step is called for pointer_ from 0 up to end, and at end at() yields kEof. The loop stops
    // only after a step at end leaves pointer_ there, so a reconsume at kEof gets one more pass in
    // the new state.
    for (pointer_ = 0;; ++pointer_) {
      if (auto st = step(state, at(pointer_)); !st) return st;
      if (pointer_ >= end) break;
    }
    return {};
  }

 private:
  // Any position outside the input, negative or past the end, reads as kEof.
  char32_t at(ptrdiff_t p) const {
    return p >= 0 && p < static_cast<ptrdiff_t>(input_.size()) ? input_[p] : kEof;
  }
  // This starts just after the current code point; "from_pointer" starts at it.
  std::u32string_view remaining() const {
    size_t start = static_cast<size_t>(pointer_ + 1);
    return start <= input_.size() ? std::u32string_view(input_).substr(start) : std::u32string_view{};
  }
  std::u32string_view from_pointer() const {
    size_t start = static_cast<size_t>(pointer_);
    return start <= input_.size() ? std::u32string_view(input_).substr(start) : std::u32string_view{};
  }
  // This follows the current scheme_, so the answer changes as soon as a scheme is stored.
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Moves to `next` and has the loop read the current code point again.
  void reconsume(State& state, State next) {
    state = next;
    --pointer_;
  }

  Status step(State& state, char32_t c) {
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          // Schemes are stored in lowercase, so "HTTP:" and "http:" are the same scheme.
          buffer_ += static_cast<char>(to_lower(c));
          state = State::Scheme;
        } else {
          reconsume(state, State::NoScheme);
        }
        return {};

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += static_cast<char>(to_lower(c));
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            // Setting opaque_path_, even to "", marks the URL as having an opaque path, as in
            // "mailto:x".
            url_.opaque_path_ = "";
            state = State::OpaquePath;
          }
        } else {
          // A character that cannot belong to a scheme means there was no scheme. Setting pointer_
          // to -1 lets the loop's increment restart at the first code point, so "a/b" is read as
          // relative.
          buffer_.clear();
          state = State::NoScheme;
          pointer_ = -1;
        }
        return {};

      case State::NoScheme:
        // Against an opaque-path base, only a fragment-only reference such as "#f" can be
        // resolved.
        if (!base_ || (base_->has_opaque_path() && c != '#'))
          return fail(base_ ? "relative URL with a cannot-be-a-base base" : "relative URL without a base");
        if (base_->has_opaque_path() && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          reconsume(state, State::Relative);
        } else {
          reconsume(state, State::File);
        }
        return {};

      case State::SpecialRelativeOrAuthority:
        // A "//" switches to a new authority; anything else, such as "http:/x" against an http
        // base, is relative.
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          reconsume(state, State::Relative);
        }
        return {};

      case State::PathOrAuthority:
        if (c == '/')
          state = State::Authority;
        else
          reconsume(state, State::Path);
        return {};

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // "?q" keeps the base path, "#f" keeps the path and the query, and an empty reference
          // gives the base without its fragment.
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            reconsume(state, State::Path);
          }
        }
        return {};

      // After one slash, a second slash opens a new authority, while any other character keeps the
      // base authority and replaces the whole path.
      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          reconsume(state, State::Path);
        }
        return {};

      case State::SpecialAuthoritySlashes:
        // Missing slashes are tolerated: "http:h" with no http base still reaches the authority.
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          reconsume(state, State::SpecialAuthorityIgnoreSlashes);
        }
        return {};

      case State::SpecialAuthorityIgnoreSlashes:
        // Any number of slashes and backslashes is skipped before the authority.
        if (c != '/' && c != '\\') reconsume(state, State::Authority);
        return {};

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen_) buffer32_ = U"%40" + buffer32_;
          at_sign_seen_ = true;
          for (char32_t b : buffer32_) {
            // Only the first ':' separates username from password; later colons are encoded into
            // the password as "%3A".
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, b, EncodeSet::Userinfo);
          }
          buffer32_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer32_.empty()) return fail("empty host");
          pointer_ -= static_cast<ptrdiff_t>(buffer32_.size()) + 1;
          buffer32_.clear();
          state = State::Host;
        } else {
          buffer32_ += c;
        }
        return {};

      case State::Host:
        // Colons inside [ ] belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer32_.empty()) return fail("empty host");
          auto host = url::parse_host(buffer32_, special());
          if (!host) return std::unexpected(host.error());
          url_.host_ = std::move(*host);
          buffer32_.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The terminator is read again by PathStart.
          --pointer_;
          if (special() && buffer32_.empty()) return fail("empty host");
          auto host = url::parse_host(buffer32_, special());
          if (!host) return std::unexpected(host.error());
          url_.host_ = std::move(*host);
          buffer32_.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer32_ += c;
        }
        return {};

      case State::Port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char d : buffer_) {
              // The check runs after each digit, so a long run of digits fails before it can
              // overflow.
              port = port * 10 + static_cast<uint32_t>(d - '0');
              if (port > 65535) return fail("invalid port number");
            }
            auto def = default_port(url_.scheme_);
            if (def && *def == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<uint16_t>(port);
            buffer_.clear();
          }
          reconsume(state, State::PathStart);
        } else {
          // Any other character, as in "h:8a", fails.
          return fail("invalid port number");
        }
        return {};

      case State::File:
        url_.scheme_ = "file";
        // A file URL always has a host, empty by default rather than absent.
        url_.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer()))
              shorten_path();
            else
              url_.path_.clear();
            reconsume(state, State::Path);
          }
        } else {
          reconsume(state, State::Path);
        }
        return {};

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          reconsume(state, State::Path);
        }
        return {};

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer32_)) {
            // Stays in the buffer: the path state takes it as the first segment.
            for (char32_t b : buffer32_) buffer_ += static_cast<char>(b);
            buffer32_.clear();
            state = State::Path;
          } else if (buffer32_.empty()) {
            url_.host_ = "";
            state = State::PathStart;
          } else {
            auto host = url::parse_host(buffer32_, true);
            if (!host) return std::unexpected(host.error());
            // "localhost" is stored as the empty host.
            url_.host_ = *host == "localhost" ? "" : std::move(*host);
            buffer32_.clear();
            state = State::PathStart;
          }
        } else {
          buffer32_ += c;
        }
        return {};

      case State::PathStart:
        // Special schemes always go to Path, consuming one leading slash or backslash if present.
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!override_ && c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (!override_ && c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer_;
        } else if (override_ && !url_.host_) {
          url_.path_.emplace_back();
        }
        return {};

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
          bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(buffer_)) {
            shorten_path();
            // A ".." at the end keeps the trailing slash: "/a/b/.." gives "/a/".
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // Only the first segment of a file path is normalised, from "C|" to "C:".
            if (url_.scheme_ == "file" && url_.path_.empty() && buffer_.size() == 2 &&
                is_alpha(static_cast<unsigned char>(buffer_[0])) && (buffer_[1] == ':' || buffer_[1] == '|'))
              buffer_[1] = ':';
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          // '?' and '#' reach this line only under an override and are written as "%3F" and "%23".
          append_percent_encoded(buffer_, c, EncodeSet::Path);
        }
        return {};

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // An opaque path uses only C0Control encoding, so "mailto:a b" keeps its space.
          append_percent_encoded(*url_.opaque_path_, c, EncodeSet::C0Control);
        }
        return {};

      case State::Query:
        // The query is collected raw and encoded only when it ends.
        if ((!override_ && c == '#') || c == kEof) {
          // SpecialQuery also encodes "'" as "%27".
          EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t b : buffer32_) append_percent_encoded(*url_.query_, b, set);
          buffer32_.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer32_ += c;
        }
        return {};

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, c, EncodeSet::Fragment);
        return {};
    }
    return {};
  }

  Url& url_;
  // base_ may be null. The states that read it (Relative, RelativeSlash) are reached only after
  // NoScheme or Scheme has confirmed a base.
  const Url* base_;
  std::optional<State> override_;
  std::u32string input_;
  // The index of the code point being stepped. It is -1 for a moment after a scheme restart and
  // equals the input size at kEof.
  ptrdiff_t pointer_ = 0;
  std::string buffer_;      // ASCII buffers: scheme, port, path segment
  std::u32string buffer32_; // code point buffers: authority, host, query
  // Set once an '@' has ended the user info, so a later '@' is treated as a literal "%40".
  bool at_sign_seen_ = false;
  // True while inside the [ ] of an IPv6 host, where ':' is not a port separator.
  bool inside_brackets_ = false;
  // Set at the first ':' of the user info; every byte after it goes into the password.
  bool password_token_seen_ = false;
};

// On failure the partly filled Url is discarded and only the error is returned.
Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  UrlParser parser(url, base, std::nullopt);
  if (auto st = parser.run(input); !st) return std::unexpected(st.error());
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Returns the explicit port, otherwise the scheme default, or nothing for schemes without a
// default.
std::optional<uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

// Each segment gets a '/' before it, so ["a",""] gives "/a/" and an empty path gives "".
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// A missing query and an empty one both give no pairs.
std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  return query_ ? url::parse_form_urlencoded(*query_) : std::vector<std::pair<std::string, std::string>>{};
}

std::string Url::href() const {
  std::string out = scheme_ + ':';
  if (host_) {
    out += "//";
    // '@' is written only when there is a username or password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ':' + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+x:/.//p" from reading back as a host.
    out += "/.";
  }
  out += path();
  if (query_) out += '?' + *query_;
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  // The port appears only when it is not the default, because a default port is never stored.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) out += ':' + std::to_string(*port_);
    return out;
  }
  // file URLs and all other schemes have the opaque origin "null".
  return "null";
}

void Url::set_path(std::string_view path) {
  // URLs with an opaque path keep it unchanged.
  if (opaque_path_) return;
  // The whole path is replaced. Under the override, '?' and '#' in the new path are encoded
  // instead of starting a query or fragment.
  path_.clear();
  UrlParser parser(*this, nullptr, State::PathStart);
  (void)parser.run(path);  // the path states cannot fail
}

void Url::set_query(std::optional<std::string_view> query) {
  // One leading '?' is removed. An empty result clears the query, so this setter never leaves an
  // empty "?".
  if (query && query->starts_with('?')) query->remove_prefix(1);
  if (!query || query->empty()) {
    query_.reset();
    return;
  }
  std::string encoded;
  EncodeSet set = is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
  // '%' is not in either query set, so an existing escape such as "%20" is kept as it is.
  for (char32_t c : url::utf8_decode(*query)) append_percent_encoded(encoded, c, set);
  query_ = std::move(encoded);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  // This works like set_query: one leading '#' is stripped and an empty value clears the fragment.
  if (fragment && fragment->starts_with('#')) fragment->remove_prefix(1);
  if (!fragment || fragment->empty()) {
    fragment_.reset();
    return;
  }
  std::string encoded;
  // '%' is not in the Fragment set, so existing escapes pass through unchanged.
  for (char32_t c : url::utf8_decode(*fragment)) append_percent_encoded(encoded, c, EncodeSet::Fragment);
  fragment_ = std::move(encoded);
}

}  // namespace vl::platform
