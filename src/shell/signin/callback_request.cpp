/*
 * Reads the raw request head the loopback listener receives after browser sign-in and turns it
 * into an outcome or a rejection reason. parse_callback_request splits lines at CRLF and checks
 * the request line, path and Host header. It reads grant, error and state from the raw query and
 * compares state in constant time. It then accepts either a 43-character grant or a known error
 * code. signin_outcome_json renders the accepted outcome as the reply record.
 */
#include "shell/signin/callback_request.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/white_space.hpp"
#include "shell/signin/token_text.hpp"

namespace vl::shell::signin {

namespace {

constexpr std::size_t kGrantLen = 43;

// At least one line is always returned. A trailing CRLF adds an empty last line, so "a\r\nb\r\n"
// gives "a", "b" and "".
std::vector<std::string_view> split_crlf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = text.find("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

// Only ASCII letters are folded, whatever the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Compares every byte pair whatever the content, so the time taken tells nothing of where the
// texts differ; only the lengths may end it early.
bool equals_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile makes every update of diff an actual access, so the loop runs over every byte.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

}  // namespace

nlohmann::ordered_json signin_outcome_json(const SigninOutcome& outcome) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The absent member is written as JSON null rather than left out.
  j["grant"] = outcome.grant ? nlohmann::ordered_json(*outcome.grant) : nlohmann::ordered_json(nullptr);
  j["error"] = outcome.error ? nlohmann::ordered_json(*outcome.error) : nlohmann::ordered_json(nullptr);
  return j;
}

bool is_signin_error_code(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kCodes = {"expired", "unavailable", "mfa_required",
                                                             "sign_in_failed"};
  for (auto code : kCodes)
    if (text == code) return true;
  return false;
}

bool host_header_matches(const std::vector<std::string_view>& header_lines, std::string_view expected_host) {
  for (std::string_view line : header_lines) {
    // The empty line ends the head, so a Host line after it is not read.
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped rather than refused.
    if (colon == std::string_view::npos) continue;
    if (!equals_ascii_nocase(line.substr(0, colon), "host")) continue;
    // Any one matching Host line is enough.
    if (equals_ascii_nocase(platform::trim_white_space(line.substr(colon + 1)), expected_host)) return true;
  }
  return false;
}

CallbackResult parse_callback_request(std::string_view request, std::uint16_t port, std::string_view expected_state) {
  std::vector<std::string_view> lines = split_crlf(request);

  // Request line: pieces split at every single space.
  std::vector<std::string_view> pieces;
  // lines.front() exists because split_crlf returns at least one line. Only the first three
  // space-separated pieces are read, and nothing after the third is looked at. Two spaces in a row
  // give an empty piece, so "GET  /callback HTTP/1.1" makes the target empty and fails.
  for (std::string_view rest = lines.front();;) {
    std::size_t sp = rest.find(' ');
    pieces.push_back(rest.substr(0, sp));
    if (sp == std::string_view::npos || pieces.size() == 3) break;
    rest.remove_prefix(sp + 1);
  }
  if (pieces.size() < 3 || pieces[0] != "GET" || (pieces[2] != "HTTP/1.1" && pieces[2] != "HTTP/1.0"))
    return CallbackRejection::NotCallback;

  std::string_view target = pieces[1];
  std::size_t qmark = target.find('?');
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  // The path must be exactly "/callback"; "/callback/" fails.
  if (target.substr(0, qmark) != "/callback") return CallbackRejection::NotCallback;

  std::vector<std::string_view> headers(lines.begin() + 1, lines.end());
  if (!host_header_matches(headers, fmt::format("127.0.0.1:{}", port))) return CallbackRejection::WrongHost;

  // Names and values exactly as sent: no percent-decoding, "+" stays "+".
  std::optional<std::string_view> grant, error, state;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Empty pieces, such as those from "&&" or a trailing "&", are skipped.
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) return CallbackRejection::BadQuery;
      std::string_view name = piece.substr(0, eq);
      std::optional<std::string_view>* slot = name == "grant"   ? &grant
                                              : name == "error" ? &error
                                              : name == "state" ? &state
                                                                : nullptr;
      // An unknown name, or a repeated grant, error or state, rejects the whole query.
      if (slot == nullptr || slot->has_value()) return CallbackRejection::BadQuery;
      *slot = piece.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  // State is checked before grant and error are judged, so a wrong or missing state always reports
  // StateMismatch.
  if (!state || !equals_constant_time(*state, expected_state)) return CallbackRejection::StateMismatch;

  if (grant) {
    // A grant that comes with any error, or that is not exactly 43 token characters, is refused.
    if (error || !is_token_text(*grant, kGrantLen, kGrantLen)) return CallbackRejection::BadQuery;
    return SigninOutcome{std::string(*grant), std::nullopt};
  }
  // An error without a grant must be one of the four codes; any other value, or neither member, is
  // BadQuery.
  if (error && is_signin_error_code(*error)) return SigninOutcome{std::nullopt, std::string(*error)};
  return CallbackRejection::BadQuery;
}

}  // namespace vl::shell::signin
