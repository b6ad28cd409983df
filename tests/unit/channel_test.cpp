/*
 * Checks how channel::parse_request turns a relayed JSON body and its page URL into a command
 * request, and how channel::envelope wraps either a value or a failure's text into the JSON
 * answer.
 */
#include <gtest/gtest.h>

#include "platform/channel.hpp"

using namespace vl::platform;

TEST(Channel, ReadsRelayedRequests) {
  auto r = channel::parse_request(R"({"command":"notify_user","args":{"title":"t"}})", "vlapp://app.invalid/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, "notify_user");
  EXPECT_EQ(r->args, nlohmann::json({{"title", "t"}}));
  EXPECT_FALSE(r->bytes_payload);
  EXPECT_EQ(r->page_url, "vlapp://app.invalid/");

  // A missing args member reads as an empty object, while an explicit null or an array is kept
  // exactly as sent.
  EXPECT_EQ(channel::parse_request(R"({"command":"a"})", "")->args, nlohmann::json::object());
  EXPECT_EQ(channel::parse_request(R"({"command":"a","args":null})", "")->args, nullptr);
  EXPECT_EQ(channel::parse_request(R"({"command":"a","args":[1]})", "")->args, nlohmann::json::array({1}));
  auto bytes = channel::parse_request(R"({"command":"a","bytes":true})", "");
  EXPECT_TRUE(bytes->bytes_payload);

  // Every malformed body gives the same single error text: empty text, a non-object, a non-string
  // or null command, truncated JSON, or a lone surrogate escape.
  for (std::string body : {"", "[]", "{}", R"({"command":1})", R"({"command":null})", "{\"command\":\"a\"",
                           R"({"command":"a","args":"\ud800"})"})
    EXPECT_EQ(channel::parse_request(body, "").error(), "invalid command request") << body;
}

TEST(Channel, EnvelopesCarryTheValueOrThePlainError) {
  EXPECT_EQ(channel::envelope(nlohmann::ordered_json{{"b", 1}, {"a", nullptr}}), R"({"ok":true,"value":{"b":1,"a":null}})");
  EXPECT_EQ(channel::envelope(nlohmann::ordered_json()), R"({"ok":true,"value":null})");
  EXPECT_EQ(channel::envelope(vl::fail("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
  // Text that is not UTF-8 is replaced, never dropped and never fatal.
  EXPECT_EQ(channel::envelope(vl::fail("bad \xff byte")), "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd byte\"}");
}
