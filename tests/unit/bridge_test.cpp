// The script bridge: the init script's exact text, the bridge_info answer, page event scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/commands.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/events.hpp"
#include "shell/bridge/info.hpp"

namespace vl::shell::bridge {
namespace {

TEST(BridgeInitScript, ExactText) {
  const std::string expected =
      "(function () {\n"
      "  try {\n"
      "    if (location.origin !== \"https://app.velmora.example\" && !(location.protocol === 'vlapp:' && "
      "location.hostname === 'app.invalid')) return;\n"
      "    var info = Object.freeze({ bridgeVersion: 1, appVersion: \"7.3.1\", capabilities: "
      "Object.freeze([\"tray\",\"quick-ask-hotkey\",\"notifications\",\"autostart\",\"deep-link\",\"offline-key\","
      "\"desktop-signin\",\"open-external\",\"capture-panel\",\"capture-consent\",\"updater\"]) });\n"
      "    Object.defineProperty(window, '__VL_DESKTOP__', { value: info, configurable: false, enumerable: false, "
      "writable: false });\n"
      "    var mark = function () { if (document.documentElement) "
      "document.documentElement.setAttribute('data-surface', 'desktop'); };\n"
      "    mark();\n"
      "    document.addEventListener('readystatechange', mark);\n"
      "    document.addEventListener('DOMContentLoaded', mark);\n"
      "  } catch (e) { /* detection is best effort */ }\n"
      "})();";
  EXPECT_EQ(bridge_init_script("https://app.velmora.example", "7.3.1"), expected);
}

TEST(BridgeInitScript, TextsAreJsonEscaped) {
  const std::string s = bridge_init_script("https://a.example:8443", "1.0\"'\\\n");
  EXPECT_NE(s.find("location.origin !== \"https://a.example:8443\" &&"), std::string::npos);
  EXPECT_NE(s.find("appVersion: \"1.0\\\"'\\\\\\n\","), std::string::npos);
  EXPECT_EQ(s.find("\n\n"), std::string::npos);
  EXPECT_FALSE(s.ends_with("\n"));
}

TEST(BridgeInfo, JsonText) {
  struct Case {
    const char* name;
    mdm::ManagedPolicy policy;
    const char* tail;
  };
  mdm::ManagedPolicy none;
  mdm::ManagedPolicy blank_mode;  // "updateMode" present but blank reads as Manual
  blank_mode.managed = true;
  blank_mode.update_mode = mdm::ManagedUpdateMode::Manual;
  mdm::ManagedPolicy disabled_beta;
  disabled_beta.managed = true;
  disabled_beta.update_mode = mdm::ManagedUpdateMode::Disabled;
  disabled_beta.channel_beta = true;
  const Case cases[] = {
      {"no policy file", none, R"("managed":false,"updateMode":"auto","updateChannel":"stable"})"},
      {"blank update mode", blank_mode, R"("managed":true,"updateMode":"manual","updateChannel":"stable"})"},
      {"disabled, beta", disabled_beta, R"("managed":true,"updateMode":"disabled","updateChannel":"beta"})"},
  };
  const std::string head =
      R"({"bridgeVersion":1,"appVersion":"7.3.1","platform":"linux","capabilities":["tray","quick-ask-hotkey",)"
      R"("notifications","autostart","deep-link","offline-key","desktop-signin","open-external","capture-panel",)"
      R"("capture-consent","updater"],)";
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_info_json(build_bridge_info("7.3.1", c.policy)).dump(), head + c.tail) << c.name;
  }
}

TEST(DesktopEventScript, Table) {
  struct Case {
    const char* name;
    std::string event;
    nlohmann::json payload;
    std::string detail;
  };
  nlohmann::json built_in_order = nlohmann::ordered_json{{"version", "2.0.0"}, {"required", true}};
  const Case cases[] = {
      {"null payload", "capture:stop", nullptr, R"({"name":"capture:stop","payload":null})"},
      {"members sorted by byte", "updater:restart_required", built_in_order,
       R"({"name":"updater:restart_required","payload":{"required":true,"version":"2.0.0"}})"},
      {"nested objects sorted", "x", nlohmann::json::parse(R"({"b":[{"z":1,"a":2}],"B":0})"),
       R"({"name":"x","payload":{"B":0,"b":[{"a":2,"z":1}]}})"},
      {"quote and backslash in the name", "a\"b\\c", 1, R"({"name":"a\"b\\c","payload":1})"},
      {"non-finite numbers become null", "p",
       nlohmann::json{{"nan", std::nan("")}, {"inf", std::numeric_limits<double>::infinity()}, {"ok", 1.5}},
       R"({"name":"p","payload":{"inf":null,"nan":null,"ok":1.5}})"},
      {"script-breaking text stays a literal", "n", "'); alert(1); ('",
       R"({"name":"n","payload":"'); alert(1); ('"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_event_script(c.event, c.payload),
              "window.dispatchEvent(new CustomEvent('vl-desktop', { detail: " + c.detail + " }));")
        << c.name;
  }
}

}  // namespace
}  // namespace vl::shell::bridge
