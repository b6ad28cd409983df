// In-app paths joined onto the app origin, New ask's UUIDs, deep-link paths and the open-URL
// event's payload.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shell/window/deep_link_path.hpp"
#include "shell/window/in_app_path.hpp"

namespace vl::shell::window {
namespace {

platform::Url url(std::string_view text) {
  auto u = platform::Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

TEST(ResolveInAppPath, Refusals) {
  const auto origin = url("https://app.velmora.example");
  const std::string refused[] = {
      "",                       // empty
      "settings",               // no leading slash
      "https://evil.example/",  // an address, not a path
      "//evil.example/x",       // scheme-relative: another host
      "///x",
      "/\\evil.example",  // backslash (the parser would read it as "/")
      "/a\\b",
      "/settings\n",  // control characters
      "/a\tb",
      std::string("/a\0b", 4),
      "/a\x7f",
      "/a\xc2\x85",  // U+0085
      "/a\xc2\x9f",  // U+009F
      "/a\x1b[31m",
  };
  for (const auto& path : refused) {
    EXPECT_FALSE(resolve_in_app_path(origin, path).has_value()) << path;
  }
}

TEST(ResolveInAppPath, Joins) {
  const auto origin = url("https://app.velmora.example");
  struct Case {
    const char* path;
    const char* href;
  };
  const Case cases[] = {
      {"/", "https://app.velmora.example/"},
      {"/settings", "https://app.velmora.example/settings"},
      {"/chat?cid=1#top", "https://app.velmora.example/chat?cid=1#top"},
      {"/a b/\xc3\xa9", "https://app.velmora.example/a%20b/%C3%A9"},
      {"/x/../settings", "https://app.velmora.example/settings"},
      {"/a\xc2\xa0", "https://app.velmora.example/a%C2%A0"},  // U+00A0 is no control character
  };
  for (const auto& c : cases) {
    auto joined = resolve_in_app_path(origin, c.path);
    ASSERT_TRUE(joined.has_value()) << c.path;
    EXPECT_EQ(joined->href(), c.href);
  }
}

TEST(NewUuidV4, FormatAndFreshness) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(DeepLinkInAppPath, Table) {
  struct Case {
    const char* link;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"velmora://open", "/"},
      {"velmora://open/", "/"},
      {"velmora://open/settings", "/settings"},
      {"velmora://open/chat?cid=1#x", "/chat?cid=1"},
      {"velmora://open/x?", "/x?"},
      {"velmora://user:pw@open:99/settings", "/settings"},
      {"VELMORA://open/settings", "/settings"},
      {"velmora://open//x", "//x"},  // refused later by the in-app path check
      {"velmora://OPEN/settings", std::nullopt},  // the host keeps its case for this scheme
      {"velmora://other/x", std::nullopt},
      {"velmora:open/settings", std::nullopt},
      {"https://open/settings", std::nullopt},
      {"velmora://open.example/settings", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_in_app_path(url(c.link)), c.path) << c.link;
  }
}

TEST(DeepLinkHostText, Table) {
  EXPECT_EQ(deep_link_host_text(url("velmora://other/x")), "Some(\"other\")");
  EXPECT_EQ(deep_link_host_text(url("https://App.Example/x")), "Some(\"app.example\")");
  EXPECT_EQ(deep_link_host_text(url("velmora:nohost")), "None");
  EXPECT_EQ(deep_link_host_text(url("mailto:a@b.example")), "None");
}

TEST(ReadOpenUrlPayload, Table) {
  struct Case {
    const char* payload;
    std::optional<std::vector<std::string>> hrefs;
  };
  const Case cases[] = {
      {R"(["velmora://open/settings"])", std::vector<std::string>{"velmora://open/settings"}},
      {R"(["velmora://open/a","https://x.example/"])",
       std::vector<std::string>{"velmora://open/a", "https://x.example/"}},
      {"[]", std::vector<std::string>{}},
      {R"("velmora://open/settings")", std::nullopt},  // a single string, not an array
      {R"(["velmora://open/a","not a url"])", std::nullopt},
      {R"(["/relative"])", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"url":"velmora://open/a"})", std::nullopt},
      {"", std::nullopt},
      {"[\"velmora://open/a\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_open_url_payload(c.payload);
    ASSERT_EQ(got.has_value(), c.hrefs.has_value()) << c.payload;
    if (!got) continue;
    std::vector<std::string> hrefs;
    for (const auto& u : *got) hrefs.push_back(u.href());
    EXPECT_EQ(hrefs, *c.hrefs) << c.payload;
  }
}

}  // namespace
}  // namespace vl::shell::window
