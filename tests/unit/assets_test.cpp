/*
 * Checks the build's embedded, compressed page table against the fallback sources. source_page
 * reads a source file and fills in each @VL_APP_ORIGIN@ with the configured origin; that text is
 * what each embedded page must decode to. sha256_source renders a script's SHA-256 as a quoted
 * base64 hash source of the form 'sha256-…'. The last test gives asset_get keys that miss and
 * entries whose compressed bytes are damaged.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/assets.hpp"
#include "vl_settings.hpp"

using namespace vl::platform;

namespace {

std::string source_page(const std::string& name) {
  std::ifstream in(std::string(VL_SOURCE_DIR) + "/fallback/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const std::string token = "@VL_APP_ORIGIN@";
  // Searches from the start again after each replacement. This ends only because the origin itself
  // holds no token.
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
    text.replace(at, token.size(), vl::settings::VL_APP_ORIGIN);
  return text;
}

std::string sha256_source(const std::string& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  // The size includes the terminating NUL that sodium_bin2base64 writes.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // The 32 digest bytes give 44 base64 characters; with "sha256-" and two quotes the text is 53
  // long, as checked below.
  return std::string("'sha256-") + b64 + "'";
}

}  // namespace

TEST(EmbeddedAssets, EveryPageDecodesToItsSourceWithTheSettingsFilledIn) {
  AssetTable t = embedded_assets();
  ASSERT_EQ(t.entries.size(), 6u);
  for (const char* name : {"index.html", "offline.js", "shell.css", "capture-panel.html", "capture-panel.js",
                           "capture-panel.css"}) {
    auto plain = asset_get(t, std::string("/") + name);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, source_page(name)) << name;
    // No @VL_ setting may be left unfilled in any page.
    EXPECT_EQ(plain->find("@VL_"), std::string::npos) << name;
  }
  // offline.js must hold the origin as a double-quoted string.
  EXPECT_NE(asset_get(t, "/offline.js")->find(std::string("\"") + std::string(vl::settings::VL_APP_ORIGIN) + "\""),
            std::string::npos);
}

TEST(EmbeddedAssets, ScriptHashesOfTheServedScriptsInOrder) {
  AssetTable t = embedded_assets();
  ASSERT_EQ(t.script_hashes.size(), 2u);
  EXPECT_EQ(t.script_hashes[0], sha256_source(*asset_get(t, "/offline.js")));
  EXPECT_EQ(t.script_hashes[1], sha256_source(*asset_get(t, "/capture-panel.js")));
  for (const auto& h : t.script_hashes) EXPECT_EQ(h.size(), 53u);
  // Neither page has an inline script or style.
  ASSERT_EQ(t.page_script_hashes.size(), 2u);
  EXPECT_TRUE(t.page_script_hashes.at("/index.html").empty());
  EXPECT_TRUE(t.page_script_hashes.at("/capture-panel.html").empty());
}

TEST(AssetGet, UnknownAndBrokenEntriesAreFailures) {
  AssetTable t = embedded_assets();
  struct Case {
    const char* key;
    const char* error;
  } unknown[] = {{"/nope.html", "asset /nope.html not found"},
                 {"index.html", "asset index.html not found"},
                 {"/../fallback/index.html", "asset /../fallback/index.html not found"},
                 {"", "asset  not found"}};
  // Keys must match exactly, leading slash included, and no path is normalised.
  for (const auto& c : unknown) EXPECT_EQ(asset_get(t, c.key).error(), c.error);

  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  // The first half of a real entry stands for a stream that was cut short.
  std::span<const std::uint8_t> whole = t.entries[0].compressed;
  const std::uint8_t with_tail[] = {0x0b, 0x01, 0x80, 0x61, 0x03, 0x00};  // a complete stream + junk
  AssetEntry broken[] = {{"/junk", junk}, {"/cut", whole.first(whole.size() / 2)}, {"/empty", {}},
                         {"/tail", with_tail}};
  // Only the entries are filled in; the other two members are left empty.
  AssetTable bad{broken, {}, {}};
  for (const char* key : {"/junk", "/cut", "/empty", "/tail"})
    EXPECT_EQ(asset_get(bad, key).error(), fmt::format("asset {} is corrupt", key)) << key;
}
