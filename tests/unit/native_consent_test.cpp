/*
 * Tests ConsentSlot, which keeps one token at a time. issue fills 32 bytes from a RandomSource and
 * returns them as unpadded URL-safe base64; a later issue replaces the held token. check accepts
 * only the held token within sixty seconds of its issue, and consumes it whether or not it
 * matches. CountingRandom and FakeClock make tokens and time predictable. The clock function
 * captures the FakeClock by pointer, so the FakeClock must outlive the slot. The last test goes
 * through the command handler and start_system_capture, which share one slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/native/consent.hpp"

using namespace std::chrono_literals;
using vl::shell::native::ConsentSlot;
using vl::shell::native::RandomSource;

namespace {

// Each fill writes the next byte value everywhere, so every token differs.
struct CountingRandom : RandomSource {
  // Starts at 1 and grows by one per fill, so consecutive tokens differ; being uint8_t, it wraps
  // after 255.
  std::uint8_t next = 1;
  bool broken = false;
  vl::Status fill(std::span<std::uint8_t> buffer) override {
    if (broken) return vl::fail("random source broken");
    std::ranges::fill(buffer, next++);
    return {};
  }
};

struct FakeClock {
  std::chrono::nanoseconds now = 1000s;
  vl::shell::native::MonotonicClock fn() {
    // Captures this, so each reading sees later changes to now.
    return [this] { return now; };
  }
};

}  // namespace

TEST(ConsentToken, IsUrlSafeBase64Of32BytesWithoutPadding) {
  CountingRandom random;
  random.next = 0xfb;  // bytes that map onto "-" and "_" in the URL-safe alphabet
  ConsentSlot slot;
  for (int i = 0; i < 5; ++i) {
    auto token = slot.issue(random);
    ASSERT_TRUE(token);
    // 32 bytes are 256 bits. At 6 bits a character, that is 42 full characters plus one for the
    // last 4 bits, 43 in all, with no '=' padding.
    EXPECT_EQ(token->size(), 43u);
    EXPECT_TRUE(std::ranges::all_of(*token, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }))
        << *token;
  }
  CountingRandom ones;
  ones.next = 0xff;
  // With all bytes 0xff, every full character is 63, which is '_'. The last character holds the
  // remaining four one-bits then two zero-bits, 111100 = 60, which is '8'.
  EXPECT_EQ(*ConsentSlot().issue(ones), std::string(42, '_') + "8");
}

TEST(ConsentToken, SystemRandomGivesDistinctTokens) {
  ConsentSlot slot;
  std::set<std::string> seen;
  // Twenty tokens from the system source must all differ; the set would collapse any repeat.
  for (int i = 0; i < 20; ++i) seen.insert(*slot.issue(vl::shell::native::system_random()));
  EXPECT_EQ(seen.size(), 20u);
}

TEST(ConsentToken, ExpiresAfterExactlySixtySeconds) {
  struct Case {
    std::chrono::nanoseconds after;
    bool accepted;
  };
  // The limit is inclusive: exactly 60s is accepted, one nanosecond more is refused, and a
  // negative difference counts as zero.
  for (auto [after, accepted] : {Case{0ns, true}, Case{59s, true}, Case{60s, true}, Case{60s + 1ns, false},
                                 Case{61s, false}, Case{-5s, true} /* clock read earlier counts as zero */}) {
    FakeClock clock;
    CountingRandom random;
    ConsentSlot slot(clock.fn());
    auto token = slot.issue(random);
    clock.now += after;
    EXPECT_EQ(slot.check(*token), accepted) << after.count() << " ns";
  }
}

TEST(ConsentToken, EveryCheckConsumesTheToken) {
  FakeClock clock;
  CountingRandom random;
  ConsentSlot slot(clock.fn());

  EXPECT_FALSE(slot.check("")) << "nothing issued yet";

  auto token = *slot.issue(random);
  EXPECT_TRUE(slot.check(token));
  EXPECT_FALSE(slot.check(token)) << "a token serves one call";

  token = *slot.issue(random);
  std::string wrong = token;
  // Changes one character of a valid token to make a near miss.
  wrong[20] = wrong[20] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(slot.check(wrong));
  EXPECT_FALSE(slot.check(token)) << "the wrong guess consumed it";

  auto first = *slot.issue(random);
  auto second = *slot.issue(random);
  EXPECT_FALSE(slot.check(first)) << "replaced by the second";
  // first fails because second replaced it, and that failed check still consumes second.
  EXPECT_FALSE(slot.check(second)) << "consumed by the check of the first";

  token = *slot.issue(random);
  EXPECT_FALSE(slot.check(""));
  EXPECT_FALSE(slot.check(token));

  token = *slot.issue(random);
  EXPECT_FALSE(slot.check(token + "x")) << "longer";
  token = *slot.issue(random);
  clock.now += 61s;
  EXPECT_FALSE(slot.check(token)) << "expired";
  token = *slot.issue(random);
  // A new issue after expiry starts a fresh sixty seconds from the clock's current time.
  EXPECT_TRUE(slot.check(token)) << "an expired token is replaced by a new issue";
}

TEST(ConsentToken, FailingRandomSourceLeavesTheSlotAlone) {
  CountingRandom random;
  ConsentSlot slot;
  auto token = *slot.issue(random);
  random.broken = true;
  auto failed = slot.issue(random);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "random source broken");
  // A failed issue leaves the earlier token in place.
  EXPECT_TRUE(slot.check(token)) << "the earlier token is still there";
}

TEST(ConsentToken, CommandsAnswerThroughTheProcessSlot) {
  using namespace vl::shell::native;
  std::optional<vl::Result<nlohmann::json>> answer;
  vl::platform::CommandCall call{.command = "issue_consent_token",
                                 .responder = vl::platform::Responder([&](auto r) { answer = std::move(r); })};
  issue_consent_token(call);
  ASSERT_TRUE(answer && *answer);
  ASSERT_TRUE((*answer)->is_string());
  const std::string token = (*answer)->get<std::string>();
  // The token from the command is accepted once by start_system_capture and refused the second
  // time, which shows both use the same process-wide slot.
  EXPECT_TRUE(start_system_capture(token));
  EXPECT_FALSE(start_system_capture(token));
}
