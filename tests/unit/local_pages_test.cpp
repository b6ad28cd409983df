#include <gtest/gtest.h>

#include "platform/local_pages.hpp"
#include "support/brotli.hpp"

using namespace vl::platform;
using vl::test::brotli_compress;

namespace {

const std::string kCsp = "default-src 'self'; script-src 'self'; style-src 'self'; frame-ancestors 'none'";

struct Fixture {
  std::vector<std::uint8_t> html = brotli_compress("<!doctype html><title>t</title>");
  std::vector<std::uint8_t> js = brotli_compress(std::string(100000, 'x'));
  std::vector<AssetEntry> entries{{"/index.html", html}, {"/offline.js", js}};
  AssetTable table{entries, {"'sha256-a'", "'sha256-b'"}, {{"/index.html", {"'sha256-page'"}}}};
};

}  // namespace

TEST(LocalPages, ScriptSourcesJoinTheScriptDirectiveOnly) {
  struct Case {
    std::string csp;
    std::vector<std::string> sources;
    std::string want;
  } cases[] = {
      {kCsp, {"'sha256-a'", "'sha256-b'"},
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'; frame-ancestors 'none'"},
      {kCsp, {}, kCsp},
      {"default-src 'self';  script-src-elem 'self' ;", {"'h'"}, "default-src 'self'; script-src-elem 'self'"},
      {"script-src 'none'", {"'h'"}, "script-src 'none' 'h'"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_pages::page_csp(c.csp, c.sources), c.want) << c.csp;
}

TEST(LocalPages, ServesOnlyTableEntriesOfTheLocalHost) {
  Fixture f;
  auto page = local_pages::serve(f.table, kCsp, "vlapp://app.invalid/index.html?x=1#top");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, "<!doctype html><title>t</title>");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->csp,
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b' 'sha256-page'; style-src 'self'; "
            "frame-ancestors 'none'");

  auto script = local_pages::serve(f.table, kCsp, "vlapp://app.invalid/offline.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body.size(), 100000u);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->csp, "");

  for (std::string uri : {"vlapp://app.invalid/", "vlapp://app.invalid/missing.html", "vlapp://app.invalid/INDEX.html",
                          "vlapp://app.invalid/etc/passwd", "vlapp://app.invalid//index.html",
                          "vlapp://other.invalid/index.html",
                          "vlapp://APP.INVALID/index.html", "vlapp://app.invalid:8080/index.html",
                          "vlapp://u@app.invalid/index.html", "https://app.invalid/index.html", "vlapp:index.html",
                          "file:///etc/passwd", "not a uri"})
    EXPECT_FALSE(local_pages::serve(f.table, kCsp, uri)) << uri;
}

// Only the one local origin is served: spellings that a URI parser decoding or mapping the host
// would turn into the local host are other hosts, as the navigation policy and the permission
// check read them.
TEST(LocalPages, OtherSpellingsOfTheHostGetNothing) {
  Fixture f;
  for (std::string uri : {"vlapp://app%2Einvalid/index.html", "vlapp://app%2einvalid/index.html",
                          "vlapp://%61pp.invalid/index.html", "vlapp://app.\xEF\xBD\x89nvalid/index.html",
                          "vlapp://\xEF\xBD\x81pp.invalid/index.html", "vlapp://app.invalid./index.html",
                          "vlapp://app.%EF%BD%89nvalid/index.html", "vlapp://App.invalid/index.html"}) {
    auto page = local_pages::serve(f.table, kCsp, uri);
    EXPECT_FALSE(page) << uri;
    if (!page) EXPECT_EQ(page.error(), "unknown host") << uri;
  }
  // The same page at the local host itself, also when the address is written loosely.
  for (std::string uri : {"vlapp://app.invalid/index.html", "VLAPP://app.invalid/index.html",
                          "vlapp://app.invalid/./index.html"})
    EXPECT_TRUE(local_pages::serve(f.table, kCsp, uri)) << uri;
}

TEST(LocalPages, PagePathsBecomeLocalAddresses) {
  EXPECT_EQ(local_pages::address_of("index.html"), "vlapp://app.invalid/index.html");
  EXPECT_EQ(local_pages::address_of("/capture-panel.html"), "vlapp://app.invalid/capture-panel.html");
}
