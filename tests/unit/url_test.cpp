// The URL module against the shared web-platform URL test data, and its helpers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>

#include "platform/url/percent.hpp"
#include "platform/url/url.hpp"

using vl::platform::Url;

namespace {

std::string search_of(const Url& u) { return u.query() && !u.query()->empty() ? "?" + *u.query() : ""; }
std::string hash_of(const Url& u) { return u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : ""; }
std::string port_of(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }
std::string host_of(const Url& u) { return u.host() + (u.port() ? ":" + port_of(u) : ""); }

// The data holds lone surrogates ("\uD800"), which JSON readers refuse; a browser turns each into
// U+FFFD before parsing, and so does this.
std::string replace_lone_surrogates(std::string text) {
  auto unit_at = [&](size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += text.substr(i, 2);
      i += 2;
      continue;
    }
    long u = unit_at(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      long next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string describe(const nlohmann::json& c) {
  return c["input"].get<std::string>() + "  (base " + (c["base"].is_null() ? "none" : c["base"].get<std::string>()) + ")";
}

void check_case(const nlohmann::json& c) {
  const std::string input = c["input"];
  std::optional<Url> base;
  if (!c["base"].is_null()) {
    auto b = Url::parse(c["base"].get<std::string>());
    ASSERT_TRUE(b) << "base fails: " << b.error();
    base = *b;
  }
  auto u = Url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    EXPECT_FALSE(u) << "parsed as " << u->href();
    return;
  }
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->href(), c["href"]);
  EXPECT_EQ(u->scheme() + ":", c["protocol"]);
  EXPECT_EQ(u->username(), c["username"]);
  EXPECT_EQ(u->password(), c["password"]);
  EXPECT_EQ(host_of(*u), c["host"]);
  EXPECT_EQ(u->host(), c["hostname"]);
  EXPECT_EQ(port_of(*u), c["port"]);
  EXPECT_EQ(u->path(), c["pathname"]);
  EXPECT_EQ(search_of(*u), c["search"]);
  EXPECT_EQ(hash_of(*u), c["hash"]);
  if (c.contains("origin")) EXPECT_EQ(u->origin(), c["origin"]);
  if (c.contains("searchParams"))
    EXPECT_EQ(vl::platform::url::serialize_form_urlencoded(u->query_pairs()), c["searchParams"]);
  // What the module writes reads back as the same address.
  auto again = Url::parse(u->href());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->href(), u->href());
}

}  // namespace

TEST(UrlTestData, EveryCaseMatches) {
  std::ifstream in(std::string(VL_TESTDATA_DIR) + "/urltestdata.json");
  ASSERT_TRUE(in) << "missing urltestdata.json";
  std::string text{std::istreambuf_iterator<char>(in), {}};
  auto cases = nlohmann::json::parse(replace_lone_surrogates(std::move(text)));
  int run = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    ++run;
    SCOPED_TRACE(describe(c));
    check_case(c);
  }
  EXPECT_GT(run, 550);
}

// Hosts through domain to ASCII, one rule a row. The expected hosts are the web view's own.
TEST(UrlHosts, InternationalDomainNames) {
  const std::string long_label(64, 'a');
  const std::string label63(63, 'a');
  const std::string long_domain = label63 + "." + label63 + "." + label63 + "." + label63 + ".example";
  struct Row {
    std::string host;
    std::string expected;  // empty: the address does not parse
    const char* rule;
  };
  const std::vector<Row> rows = {
      {"\u2603.example", "xn--n3h.example", "symbols are valid"},
      {"\U0001F600.example", "xn--e28h.example", "emoji outside the BMP are valid"},
      {"a\uFF0Eb\u3002c\uFF61d", "a.b.c.d", "full-width and ideographic dots separate labels"},
      {"\uFF25\uFF38.example", "ex.example", "full-width letters map to ASCII and stay unencoded"},
      {"fa\u00DF.example", "xn--fa-hia.example", "deviation characters are kept (non-transitional)"},
      {"x.XN--N3H", "x.xn--n3h", "an A-label is checked and lower-cased"},
      {"a_b$.example", "a_b$.example", "ASCII outside the STD3 rules is allowed"},
      {"-\u00E9-.example", "xn-----bja.example", "hyphens at either end are allowed"},
      {"\u00E9\u00E9--x.example", "xn----x-9laa.example", "hyphens in the third and fourth places are allowed"},
      {long_label + ".example", long_label + ".example", "labels over 63 octets are allowed"},
      {long_domain, long_domain, "domains over 253 octets are allowed"},
      {"a..b", "a..b", "empty labels are allowed"},
      {"\u0627\u0644\u0661.example", "xn--mgb2d4d.example", "a right-to-left label with Arabic digits"},
      {"a\u05D0.example", "", "bidi: a left-to-right label with a right-to-left letter"},
      {"\u05D0\u05D1.1com", "", "bidi: in a bidi domain every label starts with a letter"},
      {"x\u200Dy.example", "", "joiners: a zero-width joiner only after a virama"},
      {"\u0308a.example", "", "a label may not start with a combining mark"},
      {"\u2488.example", "", "disallowed code points"},
      {"%ff.example", "", "bytes that are not UTF-8 decode to a disallowed U+FFFD"},
      {"xn--a.example", "", "an A-label that is not Punycode"},
      {"xn--pokxncvks-.example", "", "an A-label that decodes to plain ASCII"},
      {"\u00AD", "", "a host that maps to nothing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.rule) + ": " + row.host);
    auto u = Url::parse("https://" + row.host + "/");
    if (row.expected.empty())
      EXPECT_FALSE(u) << "parsed as " << u->href();
    else
      EXPECT_EQ(u ? u->host() : "failed: " + u.error(), row.expected);
  }
}


std::string repeated(std::string_view text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Domains far longer than any one label, whose rules still hold across the whole domain: a
// right-to-left label anywhere makes every label follow the bidi rules.
TEST(UrlHosts, LongDomainsFollowTheRulesOfTheWholeDomain) {
  const std::string many = repeated("a.", 20000), idn = repeated("\u00E9.", 20000);
  struct Row {
    std::string host;
    std::string expected;  // empty: the address does not parse
    const char* rule;
  };
  const std::vector<Row> rows = {
      {idn + "example", repeated("xn--9ca.", 20000) + "example", "every label is encoded"},
      {repeated("\u00E9\u3002", 20000) + "example", repeated("xn--9ca.", 20000) + "example",
       "ideographic dots separate labels"},
      {idn, repeated("xn--9ca.", 20000), "a final dot is kept"},
      {repeated("1x.", 20000) + "example", repeated("1x.", 20000) + "example",
       "labels may start with a digit outside a bidi domain"},
      {"\u05D0." + repeated("a1.", 20000) + "example", "xn--4db." + repeated("a1.", 20000) + "example",
       "left-to-right labels that keep the bidi rules"},
      {"\u05D0." + many + "1x.example", "", "bidi: a digit starts a label far after the right-to-left one"},
      {"1x." + many + "\u05D0", "", "bidi: a digit starts a label far before the right-to-left one"},
      {"1x." + idn + "\u05D0", "", "bidi: the same with encoded labels between"},
      {idn + "x\u200Dy.example", "", "joiners: a zero-width joiner only after a virama"},
      {idn + "\u2488." + many, "", "a disallowed code point far along"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rule);
    auto u = Url::parse("https://" + row.host + "/");
    if (row.expected.empty())
      EXPECT_FALSE(u) << "parsed";
    else
      EXPECT_TRUE(u && u->host() == row.expected) << (u ? "another host" : "failed: " + u.error());
  }
}

// 2 MiB of labels that each need Punycode against the same address already in Punycode: both are
// read in time in proportion to their length.
TEST(UrlHosts, ParsingTimeGrowsWithTheLengthOfTheAddress) {
  const std::string idn = "https://" + repeated("\u00E9.", 1'000'000) + "example/";
  const std::string ace = "https://" + repeated("xn--9ca.", 1'000'000) + "example/";
  const auto timed = [](const std::string& address, std::optional<Url>& into) {
    const auto start = std::chrono::steady_clock::now();
    if (auto u = Url::parse(address)) into = std::move(*u);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::optional<Url> from_ace, from_idn;
  (void)Url::parse("https://\u00E9.example/");  // ICU's data loads once
  const double ace_seconds = timed(ace, from_ace);
  const double idn_seconds = timed(idn, from_idn);
  ASSERT_TRUE(from_ace && from_idn);
  EXPECT_TRUE(from_idn->host() == from_ace->host());
  EXPECT_LT(idn_seconds, 10 * ace_seconds) << "Punycode form " << ace_seconds << " s, IDN form " << idn_seconds << " s";
}

namespace {

struct Case {
  std::string input;
  std::string base;  // empty: parsed without a base
};

// Addresses an attacker or a confused page may send, plus the schemes the client handles.
const std::vector<Case> kHostile = {
    {"https://app.velmora.example\\@evil.example/", ""},
    {"https://app.velmora.example%2F@evil.example", ""},
    {"https://evil.example\\.app.velmora.example", ""},
    {"https://app.velmora.example:443@evil.example", ""},
    {"https://user:pa:ss@app.velmora.example:443/a/../b", ""},
    {"HTTPS://APP.VELMORA.EXAMPLE/Admin", ""},
    {"https://app.velmora.example./", ""},
    {"https://app.velmora.example:00443/x", ""},
    {"https://app.velmora.example:0/", ""},
    {"https://app.velmora.example:65536/", ""},
    {"https://:443/", ""},
    {"https://@/", ""},
    {"https://a@b@c/", ""},
    {" \t\nhttps://app.velmora.example/\n ", ""},
    {"https://app.vel\tmora.exa\nmple/a\tb\rc", ""},
    {"https://app.velmora.example/%2e%2e/admin", ""},
    {"https://app.velmora.example/a/.%2E/%2e/admin/", ""},
    {"https://app.velmora.example/admin%2Fx", ""},
    {"https://app.velmora.example/a\\b/..\\c", ""},
    {"https://app.velmora.example/%zz?%zz#%zz", ""},
    {"https://x/?a='b'&c=\"d\"#`e`", ""},
    {"https://x/{}|^`", ""},
    {"https://x/\x01\x7f\xc3\xa9", ""},
    {"https://x\x01/", ""},
    {"http://0x7f.1/", ""},
    {"http://2130706433/", ""},
    {"http://0177.0.0.1/", ""},
    {"http://127.1/", ""},
    {"http://1.2.3.4.5/", ""},
    {"http://1.2.3.256/", ""},
    {"http://999999999999/", ""},
    {"http://0x100000000/", ""},
    {"http://1.2.3.09/", ""},
    {"http://foo.09/", ""},
    {"http://[::ffff:127.0.0.1]/", ""},
    {"http://[0:0:0:0:0:0:0:1]:80/", ""},
    {"http://[1:0:0:2:0:0:0:3]/", ""},
    {"http://[1::2::3]/", ""},
    {"http://[::1/", ""},
    {"http://[::1.2.3.]/", ""},
    {"http://[::127.0.0.1]/", ""},
    {"http://a b/", ""},
    {"http://a%00b/", ""},
    {"http://a<b/", ""},
    {"http://%41.example/", ""},
    {"http://%zz.example/", ""},
    {"http://a%25b/", ""},
    {"https://m\xc3\xbcnchen.example/", ""},
    {"https://xn--mnchen-3ya.example/", ""},
    {"https://\xef\xbc\xa1\xef\xbc\xb0\xef\xbc\xb0.velmora.example/", ""},
    {"https://app\xe3\x80\x82velmora\xe3\x80\x82" "example/", ""},
    {"https://ex\xc2\xad" "ample.com/", ""},
    {"https://exa%C2%ADmple.com/", ""},
    {"https://xn--a.example/", ""},
    {"https://fa\xc3\x9f.example/", ""},
    {"java\nscript:alert(1)", ""},
    {"JAVASCRIPT:alert(1)//https://app.velmora.example", ""},
    {" javascript:alert(1)", ""},
    {"about:blank", ""},
    {"about:blank#x", ""},
    {"about:blank?x", ""},
    {"ABOUT:BLANK", ""},
    {"about:srcdoc", ""},
    {"vlapp://app.invalid/index.html", ""},
    {"VLAPP://APP.INVALID/x/../y", ""},
    {"vlapp://app.invalid:8080/%2e%2e/", ""},
    {"velmora://open/settings", ""},
    {"velmora:open/settings", ""},
    {"velmora:///open//x", ""},
    {"mailto:a@b.example?subject=x y", ""},
    {"tel:+1 555 0100", ""},
    {"data:text/html,<script>alert(1)</script>", ""},
    {"blob:https://app.velmora.example/0c0c", ""},
    {"blob:vlapp://app.invalid/x", ""},
    {"file:///etc/passwd", ""},
    {"file://localhost/etc/passwd", ""},
    {"file:///C|/x/../..", ""},
    {"file:/C:/../x", ""},
    {"file://host/share/a", ""},
    {"file:..", "file:///C:/a/b"},
    {"wss://app.velmora.example:443/socket", ""},
    {"ws://x:80/", ""},
    {"ftp://x:21/", ""},
    {"sc://\xc3\xb1/x", ""},
    {"non-special://[1:2::3]:80/", ""},
    {"foo://a/b/../c", ""},
    {"web+demo:/.//not-a-host/", ""},
    {"web+demo:/..//not-a-host/", ""},
    {"//evil.example/x", "https://app.velmora.example/chat"},
    {"/\\evil.example", "https://app.velmora.example/chat"},
    {"\\\\evil.example", "https://app.velmora.example/chat"},
    {"?q=1", "https://app.velmora.example/chat?x#y"},
    {"#f", "https://app.velmora.example/chat?x#y"},
    {"../../../../x", "https://app.velmora.example/a/b/c"},
    {"https:evil.example", "https://app.velmora.example/a/b"},
    {"http:evil.example", "https://app.velmora.example/a/b"},
    {"#x", "mailto:a@b.example"},
    {"x", "mailto:a@b.example"},
    {"settings", "velmora://open/"},
    {"", "https://app.velmora.example/a?b#c"},
};

// Runs Node's URL over the cases; none when node is not installed.
std::optional<nlohmann::json> node_results(const std::vector<Case>& cases) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases) input.push_back({c.input, c.base.empty() ? nlohmann::json() : nlohmann::json(c.base)});
  char path[] = "/tmp/vl-url-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  std::string text = input.dump();
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string script =
      "const cases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(cases.map(([i, b]) => { try { const u = b === null ? new URL(i) : new URL(i, b);"
      " return {href: u.href, origin: u.origin, username: u.username, password: u.password, hostname: u.hostname,"
      " port: u.port, pathname: u.pathname, search: u.search, hash: u.hash}; } catch (e) { return null; } })));";
  std::string command = "node -e \"" + script + "\" " + path;
  std::string out;
  if (written) {
    FILE* pipe = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while (pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    if (pipe) pclose(pipe);
  }
  unlink(path);
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (parsed.is_discarded()) return nlohmann::json();
  return parsed;
}

}  // namespace

TEST(UrlAgainstNode, HostileInputsParseAlike) {
  auto expected = node_results(kHostile);
  if (!expected) GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(expected->is_array() && expected->size() == kHostile.size()) << "node gave no answer";
  for (size_t i = 0; i < kHostile.size(); ++i) {
    const auto& c = kHostile[i];
    const auto& e = (*expected)[i];
    SCOPED_TRACE(c.input + (c.base.empty() ? "" : "  (base " + c.base + ")"));
    std::optional<Url> base;
    if (!c.base.empty()) base = *Url::parse(c.base);
    auto u = Url::parse(c.input, base ? &*base : nullptr);
    if (e.is_null()) {
      EXPECT_FALSE(u) << "parsed as " << u->href();
      continue;
    }
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(), e["href"]);
    EXPECT_EQ(u->origin(), e["origin"]);
    EXPECT_EQ(u->username(), e["username"]);
    EXPECT_EQ(u->password(), e["password"]);
    EXPECT_EQ(u->host(), e["hostname"]);
    EXPECT_EQ(port_of(*u), e["port"]);
    EXPECT_EQ(u->path(), e["pathname"]);
    EXPECT_EQ(search_of(*u), e["search"]);
    EXPECT_EQ(hash_of(*u), e["hash"]);
  }
}

TEST(UrlHelpers, PercentDecodingAndFormPairs) {
  using namespace vl::platform::url;
  EXPECT_EQ(percent_decode("a%2Fb%2fc%zz%4"), "a/b/c%zz%4");
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xff", 2));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("a=1&&b=%20x+y&c&=d&e=f=g&%FF=%E2%82%AC"),
            (Pairs{{"a", "1"}, {"b", " x y"}, {"c", ""}, {"", "d"}, {"e", "f=g"}, {"\xef\xbf\xbd", "\xe2\x82\xac"}}));
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "c&d=e"}, {"~!", "\xe2\x82\xac"}}), "a+b=c%26d%3De&%7E%21=%E2%82%AC");
}

TEST(UrlHelpers, SettersAndAccessors) {
  auto u = *Url::parse("https://app.velmora.example:8443/a/b?x=1#f");
  EXPECT_EQ(u.path_segments(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(u.port_or_default(), 8443);
  EXPECT_EQ(Url::parse("https://h/")->port_or_default(), 443);
  EXPECT_EQ(Url::parse("velmora://open")->port_or_default(), std::nullopt);

  u.set_path("/chat/../settings/a b?#");
  EXPECT_EQ(u.path(), "/settings/a%20b%3F%23");
  u.set_path("no-slash");
  EXPECT_EQ(u.path(), "/no-slash");
  u.set_query("?cid=a b'");
  EXPECT_EQ(u.href(), "https://app.velmora.example:8443/no-slash?cid=a%20b%27#f");
  u.set_fragment(std::nullopt);
  u.set_query("");
  EXPECT_EQ(u.href(), "https://app.velmora.example:8443/no-slash");
  EXPECT_EQ(u.query(), std::nullopt);
  u.set_fragment("#x y");
  EXPECT_EQ(u.href(), "https://app.velmora.example:8443/no-slash#x%20y");

  auto mail = *Url::parse("mailto:a@b.example");
  mail.set_path("/other");
  EXPECT_EQ(mail.href(), "mailto:a@b.example");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.has_host());
  EXPECT_TRUE(Url::parse("file:///x")->has_host());

  EXPECT_EQ(Url::parse("nothing").error(), "relative URL without a base");
  EXPECT_EQ(Url::parse("https://h:99999").error(), "invalid port number");
}
