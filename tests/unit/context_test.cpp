/*
 * Checks the built-in application description: the window entries, the content security policy,
 * the component settings, the package details with their version rules, the generated window icon,
 * and the app context that build_app_context assembles from these and the embedded assets.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/context.hpp"
#include "platform/assets.hpp"
#include "vl_settings.hpp"
#include "vl_version.hpp"

using namespace vl;

// The main window comes first and the capture panel second; neither is created at startup.
TEST(BuiltInConfig, IdentityAndWindowEntriesInOrder) {
  BuiltInConfig c = built_in_config();
  EXPECT_EQ(c.product_name, "Velmora");
  EXPECT_EQ(c.version, build::PROJECT_VERSION);
  EXPECT_EQ(c.identifier, settings::VL_IDENTIFIER);
  ASSERT_EQ(c.windows.size(), 2u);

  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create);
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Velmora");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 840));
  EXPECT_EQ(main.min_width, 1024);
  EXPECT_EQ(main.min_height, 720);
  // The main window has no maximum size and no fixed position.
  EXPECT_FALSE(main.max_width || main.max_height || main.x || main.y);
  EXPECT_TRUE(main.resizable && main.focus && main.visible && main.decorations);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar || main.incognito || main.center);

  const auto& panel = c.windows[1];
  EXPECT_EQ(panel.label, "capturePanel");
  EXPECT_FALSE(panel.create);
  EXPECT_EQ(panel.url, "capture-panel.html");
  EXPECT_EQ(panel.title, "Velmora Capture");
  EXPECT_EQ(std::pair(panel.width, panel.height), std::pair(360, 140));
  EXPECT_FALSE(panel.min_width || panel.min_height || panel.max_width || panel.max_height);
  // The panel starts hidden and without focus or decorations, but it stays on top, out of the
  // taskbar, and can still take focus and be closed.
  EXPECT_FALSE(panel.resizable || panel.focus || panel.visible || panel.decorations);
  EXPECT_TRUE(panel.always_on_top && panel.skip_taskbar && panel.focusable && panel.closable);
  EXPECT_FALSE(panel.incognito);
}

// The policy is one line with the directives joined by "; ", and the config carries the same text.
TEST(BuiltInConfig, ContentSecurityPolicyHasItsNineDirectives) {
  std::string csp = content_security_policy();
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(built_in_config().csp, csp);
}

TEST(BuiltInConfig, ComponentSettings) {
  // The update endpoint is the update host followed by a path template with target, arch and
  // current_version placeholders.
  std::string endpoint = std::string(settings::VL_UPDATE_HOST) + "/{{target}}-{{arch}}/{{current_version}}";
  nlohmann::json expected = nlohmann::json::parse(R"({
    "deep-link": {"desktop": {"schemes": ["velmora"]}},
    "updater": {"active": true, "dialog": false, "endpoints": [")" + endpoint + R"("],
                "pubkey": ")" + std::string(settings::VL_UPDATE_PUBKEY) + R"(",
                "windows": {"installMode": "passive"}}})");
  EXPECT_EQ(component_settings(), expected);
  // The plugin settings dump starts with deep-link, because its members are written in key order.
  EXPECT_EQ(built_in_config().plugins.dump().substr(0, 13), R"({"deep-link":)");  // members in key order
}

TEST(PackageDetails, VersionIsASemanticVersion) {
  // The built-in version must parse as a semantic version for the package details to build at all.
  auto d = make_package_details(APP_VERSION);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->name, "Velmora");
  EXPECT_EQ(d->version, build::PROJECT_VERSION);
  EXPECT_EQ(d->package_name, "velmora-desktop");
  EXPECT_FALSE(d->authors.empty());
  EXPECT_NE(d->description.find("Velmora"), std::string::npos);

  for (const char* good : {"0.0.0", "1.2.3-alpha.1", "1.2.3-0.a-b+build.007", "10.20.30+meta"})
    EXPECT_TRUE(make_package_details(good)) << good;
  // Rejected: fewer or more than three parts, a prefix, leading zeros in a numeric part or a
  // numeric pre-release part, empty identifiers, an underscore, a leading space, and a part too
  // large to hold. Leading zeros in build metadata, as in "007", are accepted.
  for (const char* bad : {"", "7.0", "7.0.2.1", "v7.0.2", "7.0.02", "7..2", "7.0.2-", "7.0.2+",
                          "7.0.2-01", "7.0.2-a..b", "7.0.2+a_b", " 7.0.2", "99999999999999999999.0.0"}) {
    auto r = make_package_details(bad);
    EXPECT_FALSE(r) << bad;
  }
}

TEST(DefaultWindowIcon, MintTileWithTransparentCorners) {
  platform::IconImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 × 32 pixels at four bytes each make 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is the fourth byte of a pixel; for example (16,16) is at (16 × 32 + 16) × 4 + 3 = 2115.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair(0, 0), std::pair(31, 0), std::pair(0, 31), std::pair(31, 31)})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  EXPECT_EQ(alpha(16, 16), 255);
  // Pixel (30,16) is near the tile's right edge; each colour channel may differ by up to 4 from
  // the expected value.
  const std::uint8_t* edge = &icon.rgba[(16 * 32 + 30) * 4];  // right edge, mid height: the tile
  EXPECT_NEAR(edge[0], 133, 4);
  EXPECT_NEAR(edge[1], 245, 4);
  EXPECT_NEAR(edge[2], 213, 4);
  const std::uint8_t* spark = &icon.rgba[(17 * 32 + 13) * 4];  // the sparkle's centre is dark
  EXPECT_LT(spark[0] + spark[1] + spark[2], 150);
}

TEST(AppContext, AssembledFromTheBuiltInParts) {
  platform::AppContext c = build_app_context(platform::embedded_assets());
  EXPECT_EQ(c.config.windows.size(), 2u);
  EXPECT_EQ(c.package_details.version, build::PROJECT_VERSION);
  // The context refers to the same icon pixels as default_window_icon, so both return the same
  // buffer address.
  EXPECT_EQ(c.default_window_icon.rgba.data(), default_window_icon().rgba.data());  // referred to, not copied
  // The embedded assets hold six entries.
  EXPECT_EQ(c.assets.entries.size(), 6u);
  ASSERT_TRUE(c.authority);
}
