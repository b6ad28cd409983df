#pragma once
// Reading of the browser's return to the loopback listener: GET /callback with a grant or a
// sign-in error code and the state the page passed in. Pure text functions: nothing here reads a
// socket, logs or keeps state. Grants and states are secrets and are never logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::shell::signin {

// A valid callback: exactly one of the two is set.
struct SigninOutcome {
  std::optional<std::string> grant;
  std::optional<std::string> error;

  bool operator==(const SigninOutcome&) const = default;
};

// The reply record: {"grant":...,"error":...} in that order, the absent member null.
nlohmann::ordered_json signin_outcome_json(const SigninOutcome& outcome);

enum class CallbackRejection { NotCallback = 0, WrongHost = 1, StateMismatch = 2, BadQuery = 3 };

using CallbackResult = std::variant<SigninOutcome, CallbackRejection>;

// request: the whole request head of one connection; port: the listener's port; expected_state:
// the state the page passed to the wait.
CallbackResult parse_callback_request(std::string_view request, std::uint16_t port, std::string_view expected_state);

// True when a header line before the first empty line is "Host:" (name without regard to case)
// with the expected value (white space stripped, ASCII letters without regard to case).
bool host_header_matches(const std::vector<std::string_view>& header_lines, std::string_view expected_host);

// "expired", "unavailable", "mfa_required" or "sign_in_failed", byte for byte.
bool is_signin_error_code(std::string_view text);

}  // namespace vl::shell::signin
