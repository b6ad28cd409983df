/*
 * Issues and checks single-use consent tokens held in one process-wide ConsentSlot.
 * issue_consent_token fills 32 random bytes, stores their encoding with the issue time and answers
 * the call with either the token or the random source's failure. start_system_capture hands the
 * presented text to the slot, which consumes whatever token it holds.
 */
#include "shell/native/consent.hpp"

#include <sodium.h>

#include <array>
#include <ctime>
#include <utility>

#include "shell/native/base64.hpp"

namespace vl::shell::native {

std::chrono::nanoseconds monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Result<std::string> ConsentSlot::issue(RandomSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = random.fill(bytes); !filled) return fail(filled.error());
  std::string token = base64_url_unpadded(bytes);
  // The raw random bytes are wiped once they have been encoded.
  sodium_memzero(bytes.data(), bytes.size());

  std::lock_guard lock(mutex_);
  // Storing under the lock replaces any earlier token, so only the latest one can pass.
  stored_ = ConsentToken{token, clock_()};
  return token;
}

bool ConsentSlot::check(std::string_view given) {
  std::lock_guard lock(mutex_);
  // The token is taken out before any test, so a wrong or late attempt also uses it up.
  std::optional<ConsentToken> taken = std::exchange(stored_, std::nullopt);
  if (!taken) return false;

  // Example: a token issued at 100 s and checked at 160 s is accepted, since exactly the lifetime
  // has passed; one nanosecond later it is refused. A reading earlier than the issue time counts
  // as zero.
  const auto elapsed = std::max(clock_() - taken->issued_at, std::chrono::nanoseconds::zero());
  if (elapsed > CONSENT_TOKEN_LIFETIME) return false;
  // sodium_memcmp compares equal lengths only, so differing lengths are rejected first.
  if (given.size() != taken->token.size()) return false;
  // Same time wherever the texts differ.
  return sodium_memcmp(given.data(), taken->token.data(), given.size()) == 0;
}

ConsentSlot& consent_slot() {
  static ConsentSlot CONSENT_SLOT;
  return CONSENT_SLOT;
}

void issue_consent_token(platform::CommandCall& call) {
  auto token = consent_slot().issue(system_random());
  if (!token) return call.responder.reject(token.error());
  call.responder.resolve(*token);
}

bool start_system_capture(std::string_view consent_token) {
  return consent_slot().check(consent_token);
}

}  // namespace vl::shell::native
