#pragma once
// One-time consent tokens: the page obtains a fresh token and presents it once, within 60 s, to
// be allowed to go on with a system capture. Only the monotonic clock counts.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/result.hpp"
#include "shell/native/random_source.hpp"

namespace vl::shell::native {

// A token is accepted up to exactly this long after it was issued.
inline constexpr std::chrono::nanoseconds CONSENT_TOKEN_LIFETIME = std::chrono::seconds(60);

struct ConsentToken {
  std::string token;                  // 43 characters, URL-safe base64 of 32 random bytes
  std::chrono::nanoseconds issued_at; // on the monotonic clock
};

// Time on the monotonic clock (CLOCK_MONOTONIC).
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds monotonic_now();

// A mutex over at most one token: issuing replaces it, checking empties it.
class ConsentSlot {
 public:
  explicit ConsentSlot(MonotonicClock clock = monotonic_now) : clock_(std::move(clock)) {}

  // Makes a new token and stores it in place of the old one; the random source's failure text
  // leaves the slot as it was.
  Result<std::string> issue(RandomSource& random);
  // True only for the stored token, presented within the lifetime. The stored token is gone
  // afterwards, whatever the answer.
  bool check(std::string_view given);

 private:
  std::mutex mutex_;
  std::optional<ConsentToken> stored_;
  MonotonicClock clock_;
};

// The process-wide CONSENT_SLOT, built on first use.
ConsentSlot& consent_slot();

// Command bodies. issue_consent_token answers the call itself (the token as a JSON string).
void issue_consent_token(platform::CommandCall& call);
bool start_system_capture(std::string_view consent_token);

}  // namespace vl::shell::native
