/*
 * Checks that a Responder hands only its first answer to the callback, so a later reject is
 * dropped, and that one destroyed unanswered reports "call dropped".
 */
#include <gtest/gtest.h>

#include "platform/command.hpp"

using vl::platform::Responder;

TEST(Responder, AnswersExactlyOnceAndRejectsADroppedCall) {
  std::vector<vl::Result<nlohmann::json>> seen;
  {
    Responder r([&](vl::Result<nlohmann::json> a) { seen.push_back(std::move(a)); });
    r.resolve(1);
    r.reject("late");
  }
  { Responder dropped([&](vl::Result<nlohmann::json> a) { seen.push_back(std::move(a)); }); }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(*seen[0], 1);
  EXPECT_EQ(seen[1].error(), "call dropped");
}
