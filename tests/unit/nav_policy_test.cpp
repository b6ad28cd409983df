// The navigation policy: the decision table, the route list, the embedded document and the
// fatal messages of broken built-in values.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "shell/nav_policy/nav_policy.hpp"

using vl::platform::Url;
using namespace vl::shell::nav_policy;

namespace {

const NavPolicy& test_policy() {
  // Initialised once, on first call, and shared by the table tests; the dereference relies on this
  // origin being accepted.
  static const NavPolicy policy = *build_nav_policy("https://app.velmora.example");
  return policy;
}

std::string name(NavDecision d) {
  // Decisions are compared as names, so a failure prints words rather than integers; "?" covers
  // values outside the enum.
  switch (d) {
    case NavDecision::InApp: return "InApp";
    case NavDecision::External: return "External";
    case NavDecision::Blocked: return "Blocked";
  }
  return "?";
}

}  // namespace

TEST(ClassifyUrl, DecisionTable) {
  const auto InApp = NavDecision::InApp, External = NavDecision::External, Blocked = NavDecision::Blocked;
  // On the exact https origin (default port allowed, host case-insensitive), a path under a
  // browser-only prefix is External and any other path is InApp. Prefixes match whole segments, so
  // /administrator and /insights/roix stay InApp. Percent-encoded or differently cased paths do
  // not match, but dot segments, whether encoded or backslashed, are resolved before matching. A
  // trailing dot, another port or another host gives External.
  const std::vector<std::pair<std::string, NavDecision>> table = {
      // Browser-only prefixes and their neighbours on the application's origin.
      {"https://app.velmora.example/admin", External},
      {"https://app.velmora.example/admin/users", External},
      {"https://app.velmora.example/admin/", External},
      {"https://app.velmora.example/settings/sso", External},
      {"https://app.velmora.example/settings/sso/x?y=1#z", External},
      {"https://app.velmora.example/insights/roi", External},
      {"https://app.velmora.example/insights-v2/value/2024", External},
      {"https://app.velmora.example/threat", External},
      {"https://app.velmora.example/administrator", InApp},
      {"https://app.velmora.example/adminx/users", InApp},
      {"https://app.velmora.example/insights", InApp},
      {"https://app.velmora.example/insights/roix", InApp},
      {"https://app.velmora.example/settings", InApp},
      {"https://app.velmora.example/settings/", InApp},
      {"https://app.velmora.example/settings/profile", InApp},
      {"https://app.velmora.example/", InApp},
      {"https://app.velmora.example", InApp},
      {"https://app.velmora.example/chat?next=/admin#/admin", InApp},
      // The path as the parser gives it: still percent-encoded, dot segments resolved, case kept.
      {"https://app.velmora.example/admin%2Fx", InApp},
      {"https://app.velmora.example/%61dmin", InApp},
      {"https://app.velmora.example/Admin", InApp},
      {"https://app.velmora.example/ADMIN/users", InApp},
      {"https://app.velmora.example/chat/../admin", External},
      {"https://app.velmora.example/%2e%2e/admin", External},
      {"https://app.velmora.example/chat\\..\\admin", External},
      // Host case, ports and user info.
      {"HTTPS://APP.VELMORA.EXAMPLE/chat", InApp},
      {"https://APP.velmora.example/admin", External},
      {"https://app.velmora.example:443/chat", InApp},
      {"https://app.velmora.example:443/admin", External},
      {"https://app.velmora.example:8443/chat", External},
      {"https://user:pw@app.velmora.example/chat", InApp},
      {"https://app.velmora.example./chat", External},
      {"https://app.velmora.example.evil.example/chat", External},
      {"https://evil.example/", External},
      {"https://evil.example/admin", External},
      // http: refused everywhere, the application's origin being https.
      {"http://app.velmora.example/chat", Blocked},
      {"http://app.velmora.example:443/chat", Blocked},
      {"http://evil.example/", Blocked},
      {"http://127.0.0.1:8080/", Blocked},
      // about:
      {"about:blank", InApp},
      {"ABOUT:blank", InApp},
      {"about:BLANK", Blocked},
      {"about:blank#x", Blocked},
      {"about:blank#", Blocked},
      {"about:blank?x", Blocked},
      {"about:srcdoc", Blocked},
      // The local pages.
      {"vlapp://app.invalid/index.html", InApp},
      {"VLAPP://APP.INVALID/capture-panel.html", InApp},
      {"vlapp://elsewhere/x", InApp},
      {"vlapp:opaque", InApp},
      {"vlapp://app.invalid/", InApp},
      // The local pages' host over http or https is not a local page: any other address.
      {"http://app.invalid/index.html", Blocked},
      {"http://app.invalid:8080/x", Blocked},
      {"http://APP.INVALID/", Blocked},
      {"https://app.invalid/", External},
      {"https://app.invalid:443/index.html", External},
      {"https://APP.INVALID:8443/x?y#z", External},
      {"https://user:pw@app.invalid/", External},
      {"https://app.invalid.evil.example/", External},
      {"http://app.invalid.evil.example/", Blocked},
      // Handed to the system.
      {"tel:+15550100", External},
      {"mailto:someone@velmora.example", External},
      {"MAILTO:someone@velmora.example?subject=hi", External},
      // Everything else.
      {"javascript:alert(1)", Blocked},
      {"data:text/html,<p>x</p>", Blocked},
      {"file:///etc/passwd", Blocked},
      {"ftp://files.example/x", Blocked},
      {"blob:https://app.velmora.example/0c0c", Blocked},
      {"wss://app.velmora.example/socket", Blocked},
      {"ws://app.velmora.example/socket", Blocked},
      {"velmora://open/settings", Blocked},
      {"sc://x", Blocked},
      {"abcdefg:x", Blocked},
  };
  // Each row must parse, and classification uses the parsed Url. Every http URL is Blocked. Only
  // "about:blank" is InApp: scheme case is free, but name case, query or fragment block it. Any
  // vlapp URL is InApp, tel and mailto are External, and every other scheme is Blocked.
  for (const auto& [text, expected] : table) {
    auto url = Url::parse(text);
    ASSERT_TRUE(url) << text << ": " << url.error();
    EXPECT_EQ(name(classify_url(test_policy(), *url)), name(expected)) << text;
  }
  // A default Url has an empty scheme and is Blocked.
  EXPECT_EQ(classify_url(test_policy(), Url{}), NavDecision::Blocked) << "empty scheme";
}

TEST(ClassifyUrl, AnOriginOnTheLocalPagesHostIsItsOwn) {
  // When the origin itself is on app.invalid, the ordinary origin rules apply to that host, and
  // vlapp pages stay InApp.
  const NavPolicy policy = *build_nav_policy("https://app.invalid");
  const std::vector<std::pair<std::string, NavDecision>> table = {
      {"https://app.invalid/chat", NavDecision::InApp},
      {"https://app.invalid/admin", NavDecision::External},
      {"https://app.invalid:8443/chat", NavDecision::External},
      {"http://app.invalid/chat", NavDecision::Blocked},
      {"vlapp://app.invalid/index.html", NavDecision::InApp},
  };
  for (const auto& [text, expected] : table)
    EXPECT_EQ(name(classify_url(policy, *Url::parse(text))), name(expected)) << text;
}

TEST(ClassifyUrl, DecisionValues) {
  // Pins the numeric values 0, 1 and 2, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(NavDecision::InApp), 0);
  EXPECT_EQ(static_cast<int>(NavDecision::External), 1);
  EXPECT_EQ(static_cast<int>(NavDecision::Blocked), 2);
}

TEST(RouteListMatches, PrefixesMatchWholeSegments) {
  const std::vector<std::string> prefixes = {"/admin", "/settings/sso"};
  struct Row {
    std::string path;
    bool matches;
  };
  // A prefix matches a path equal to it or continuing with "/". So "/admin/" and "/admin/a/b"
  // match, but "/administrator" and "/settings/ssox" do not. Matching is case-sensitive and on the
  // raw text, so "/admin%2Fx" does not match.
  for (const Row& row : std::vector<Row>{{"/admin", true},
                                         {"/admin/", true},
                                         {"/admin/a/b", true},
                                         {"/settings/sso", true},
                                         {"/administrator", false},
                                         {"/settings", false},
                                         {"/settings/ssox", false},
                                         {"/", false},
                                         {"", false},
                                         {"admin", false},
                                         {"/Admin", false},
                                         {"/admin%2Fx", false}})
    EXPECT_EQ(route_list_matches(prefixes, row.path), row.matches) << row.path;
  // An empty list matches nothing.
  EXPECT_FALSE(route_list_matches({}, "/admin"));
}

TEST(BuildNavPolicy, OriginErrors) {
  // A valid URL with a scheme other than https gets the https message; URLs that do not parse get
  // "invalid origin: " followed by the parser's message.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"http://app.velmora.example", "app origin must be https"},
      {"vlapp://app.invalid", "app origin must be https"},
      {"app.velmora.example", "invalid origin: relative URL without a base"},
      {"", "invalid origin: relative URL without a base"},
      {"https://", "invalid origin: empty host"},
      {"https://[::1", "invalid origin: invalid IPv6 address"},
      {"https://app.velmora.example:99999", "invalid origin: invalid port number"},
  };
  for (const auto& [origin, error] : table) {
    auto policy = build_nav_policy(origin);
    ASSERT_FALSE(policy) << origin;
    EXPECT_EQ(policy.error(), error) << origin;
  }
  auto upper = build_nav_policy("HTTPS://APP.VELMORA.EXAMPLE:443");
  ASSERT_TRUE(upper);
  // In href the scheme and host are lowercased, the default port 443 is dropped and a "/" path is
  // added; port() then reports no port.
  EXPECT_EQ(upper->origin.href(), "https://app.velmora.example/");
  EXPECT_EQ(upper->origin.port(), std::nullopt);
}

TEST(BuildNavPolicy, EmbeddedDocument) {
  // Length, start and end pin the embedded JSON text, so any edit to it shows here.
  EXPECT_EQ(BROWSER_ONLY_ROUTES.size(), 1667u);
  EXPECT_TRUE(BROWSER_ONLY_ROUTES.starts_with("{\n  \"version\": 1,\n  \"comment\": "));
  EXPECT_TRUE(BROWSER_ONLY_ROUTES.ends_with("    \"/threat\"\n  ]\n}\n"));
  const auto& prefixes = test_policy().browser_only_prefixes;
  // 59 prefixes, sorted, each starting with '/' and none ending with one. Plain "/settings" is
  // absent, which keeps the settings pages in the table InApp.
  ASSERT_EQ(prefixes.size(), 59u);
  EXPECT_EQ(prefixes.front(), "/admin");
  EXPECT_EQ(prefixes.back(), "/threat");
  EXPECT_TRUE(std::is_sorted(prefixes.begin(), prefixes.end()));
  for (const auto& p : prefixes) EXPECT_TRUE(p.starts_with('/') && !p.ends_with('/')) << p;
  EXPECT_EQ(std::count(prefixes.begin(), prefixes.end(), "/settings"), 0);
}

TEST(BrowserOnlyRoutesReader, ReadsAndRefuses) {
  // Unknown members of any type are ignored, member order is free, and whitespace after the object
  // is accepted.
  auto ok = read_browser_only_routes(R"({"comment": {"any": [1]}, "prefixes": ["/a", "/b"], "x": null, "version": 7}  )"
                                     "\n\t");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->version, 7u);
  EXPECT_EQ(ok->prefixes, (std::vector<std::string>{"/a", "/b"}));
  // 4294967295, the largest unsigned 32-bit value, is accepted.
  EXPECT_TRUE(read_browser_only_routes(R"({"version": 4294967295, "prefixes": []})"));

  // Refused: malformed or trailing text, a root that is not an object, missing or repeated
  // members, a version that is negative, fractional, above 4294967295 or a string, and prefixes
  // that are not an array of texts. The last error names the index of the first bad element.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "parse error"},
      {"not json", "parse error"},
      {R"({"version": 1, "prefixes": []} x)", "parse error"},
      {R"({"version": 1, "prefixes": []}{})", "parse error"},
      {R"({"version": 1, "prefixes": [],})", "parse error"},
      {R"([1])", "expected a JSON object"},
      {R"({"prefixes": []})", "missing member \"version\""},
      {R"({"version": 1})", "missing member \"prefixes\""},
      {R"({"version": 1, "version": 1, "prefixes": []})", "duplicate member \"version\""},
      {R"({"version": 1, "prefixes": [], "prefixes": []})", "duplicate member \"prefixes\""},
      {R"({"version": -1, "prefixes": []})", "\"version\" must be an unsigned 32-bit number, not -1"},
      {R"({"version": 1.0, "prefixes": []})", "\"version\" must be an unsigned 32-bit number, not 1.0"},
      {R"({"version": 4294967296, "prefixes": []})", "\"version\" must be an unsigned 32-bit number"},
      {R"({"version": "1", "prefixes": []})", "\"version\" must be an unsigned 32-bit number"},
      {R"({"version": 1, "prefixes": "/a"})", "\"prefixes\" must be an array of texts"},
      {R"({"version": 1, "prefixes": ["/a", 2]})", "prefix 1 is not a text"},
  };
  for (const auto& [document, error] : refused) {
    auto r = read_browser_only_routes(document);
    ASSERT_FALSE(r) << document;
    // Only a substring of each message is required, and the JSON library's own exception text must
    // not appear in it.
    EXPECT_NE(r.error().find(error), std::string::npos) << document << " -> " << r.error();
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
  }
}

TEST(NavPolicyStatic, BuiltOnceFromTheSettings) {
  // Four threads call nav_policy at once; all must get the same pointer, so the policy is built a
  // single time even under concurrent first calls.
  std::shared_ptr<const NavPolicy> seen[4];
  std::vector<std::thread> readers;
  for (auto& s : seen) readers.emplace_back([&s] { s = nav_policy(); });
  for (auto& t : readers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
  EXPECT_EQ(nav_policy().get(), seen[0].get());
  // The shared policy is built from APP_ORIGIN and the embedded routes.
  EXPECT_EQ(seen[0]->origin.href(), Url::parse(APP_ORIGIN)->href());
  EXPECT_EQ(seen[0]->browser_only_prefixes.size(), 59u);
}

TEST(NavPolicyDeathTest, BrokenBuiltInValuesEndTheProcess) {
  // The threadsafe style re-runs the test binary for each death check, which matters because
  // earlier tests started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A broken built-in value ends the process with exit code 101 and one line on stderr: a fixed
  // label, then the error in quotes.
  EXPECT_EXIT(init_nav_policy("http://app.velmora.example"), testing::ExitedWithCode(101),
              "^APP_ORIGIN is a valid URL: \"app origin must be https\"\n$");
  EXPECT_EXIT(init_nav_policy("nothing"), testing::ExitedWithCode(101),
              "^APP_ORIGIN is a valid URL: \"invalid origin: relative URL without a base\"\n$");
  EXPECT_EXIT((void)build_nav_policy("https://app.velmora.example", R"({"version": 1})"),
              testing::ExitedWithCode(101), "^browser_only_routes.json is valid JSON: missing member \"prefixes\"\n$");
  EXPECT_EXIT((void)build_nav_policy("https://app.velmora.example", "{\"version\": 1, \"prefixes\": []} trailing"),
              testing::ExitedWithCode(101), "^browser_only_routes.json is valid JSON: parse error");
  // A version other than 1 is fatal, and the message prints both values as left and right.
  EXPECT_EXIT((void)build_nav_policy("https://app.velmora.example", R"({"version": 2, "prefixes": ["/a"]})"),
              testing::ExitedWithCode(101), "^unsupported browser_only_routes.json version\n  left: 2\n right: 1\n$");
}
