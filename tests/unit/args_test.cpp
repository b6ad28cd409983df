// How the argument reader describes the values it refuses.
#include <gtest/gtest.h>

#include "lib/args.hpp"

namespace {

using Json = nlohmann::json;

// Whole numbers that parse as floats keep a decimal point, e.g. 1e2 gives 100.0. One past the
// largest unsigned 64-bit value no longer fits an integer and prints as 18446744073709552000.0.
TEST(ArgumentReader, DescribesValuesInTheJsonReadersWords) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5, "integer `5`"},
      {-5, "integer `-5`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {1.5, "floating point `1.5`"},
      {Json::parse("5.0"), "floating point `5.0`"},
      {Json::parse("1e2"), "floating point `100.0`"},
      {Json::parse("-0.0"), "floating point `-0.0`"},
      {Json::parse("1e-7"), "floating point `0.0000001`"},
      {Json::parse("123456.789"), "floating point `123456.789`"},
      {Json::parse("1e21"), "floating point `1000000000000000000000.0`"},
      {Json::parse("18446744073709551616"), "floating point `18446744073709552000.0`"},
      {"x", "string \"x\""},
      {"", "string \"\""},
      {"a\"b\\c", "string \"a\\\"b\\\\c\""},
      {"l1\nl2\tx\r", "string \"l1\\nl2\\tx\\r\""},
      {std::string("n\0u\x01\x7f", 5), "string \"n\\0u\\u{1}\\u{7f}\""},
      {"é ☃ 😀", "string \"é ☃ 😀\""},
      {std::string("bad\xff\xc3"), "string \"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {std::string("\xed\xa0\x80"), "string \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a UTF-8 encoded surrogate
      {Json::array(), "sequence"},
      {Json::object(), "map"},
      {Json::binary({1, 2}), "byte array"},
  };
  for (const auto& [value, text] : cases) {
    // Strings are traced only by kind, since dump throws on invalid UTF-8 and some of these
    // strings are invalid.
    SCOPED_TRACE(value.is_string() ? "string" : value.dump());
    EXPECT_EQ(vl::args::describe(value), text);
  }
}

TEST(ArgumentReader, RefusalTextsAreValidUtf8JsonStrings) {
  // A refusal travels back to the page as a JSON string: it must serialise whatever was sent.
  const vl::platform::CommandCall call{"notify_user", {{"title", 1}}, false, "main", "", vl::platform::Responder([](auto) {})};
  auto r = vl::args::invalid_type(Json(std::string("\xc0\xaf\xf5\x80")), "a boolean");
  // dump throws on invalid UTF-8, so no throw shows that the refusal's text is valid UTF-8 even
  // though the input was not.
  EXPECT_NO_THROW((void)Json(r).dump());
  EXPECT_EQ(vl::read_arg<std::string>(call, "title").error(),
            "invalid args `title` for command `notify_user`: invalid type: integer `1`, expected a string");
}

}  // namespace
