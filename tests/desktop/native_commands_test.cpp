// The native commands through the dispatcher with the native bodies, against the session's
// keyring, notification server and configuration directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "lib/commands.hpp"
#include "shell/native/autostart.hpp"
#include "shell/native/consent.hpp"
#include "shell/native/keyring_store.hpp"
#include "shell/native/notify.hpp"
#include "shell/native/offline_keys.hpp"

namespace {

using vl::platform::AppHandle;
using vl::platform::CommandCall;
using vl::platform::Responder;
using Json = nlohmann::json;

const AppHandle app{nullptr};

// The native bodies as the program's table wires them (lib/command_bodies.cpp).
const vl::CommandBodies& bodies() {
  namespace native = vl::shell::native;
  static native::KeyringStore keyring;
  static const vl::CommandBodies b = [] {
    vl::CommandBodies b;
    b.notify_user = [](const AppHandle& app, const std::string& title, const std::string& body) {
      return native::notify_user(app, title, body);
    };
    b.autostart_get = native::autostart_get;
    b.autostart_set = native::autostart_set;
    b.offline_key_get = [](const std::string& id) { return native::offline_key_get(keyring, native::system_random(), id); };
    b.offline_key_destroy = [](const std::string& id) { return native::offline_key_destroy(keyring, id); };
    b.offline_key_destroy_all = [] { return native::offline_key_destroy_all(keyring); };
    b.issue_consent_token = native::issue_consent_token;
    b.start_system_capture = [](const std::string& token) { return native::start_system_capture(token); };
    return b;
  }();
  return b;
}

// Every one of these commands answers before dispatch returns.
Responder::Answer call(const std::string& name, Json args = Json::object()) {
  std::optional<Responder::Answer> answer;
  CommandCall c{name, std::move(args), false, "main", "https://app.velmora.example/",
                Responder([&](Responder::Answer a) { answer = std::move(a); })};
  EXPECT_TRUE(vl::dispatch_command(bodies(), app, c)) << name;
  if (!answer) return vl::fail("<no answer>");
  return *answer;
}

std::string rejection(const std::string& name, Json args = Json::object()) {
  auto a = call(name, std::move(args));
  return a ? "<resolved " + a->dump() + ">" : a.error();
}

const std::string A = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(NativeCommands, ConsentTokens) {
  auto token = call("issue_consent_token");
  ASSERT_TRUE(token && token->is_string());
  EXPECT_EQ(token->get<std::string>().size(), 43u);
  EXPECT_EQ(call("start_system_capture", {{"consentToken", *token}}), nlohmann::ordered_json(true));
  EXPECT_EQ(call("start_system_capture", {{"consentToken", *token}}), nlohmann::ordered_json(false));
  EXPECT_EQ(rejection("start_system_capture", {{"consentToken", 5}}),
            "invalid args `consentToken` for command `start_system_capture`: invalid type: integer `5`, expected a string");
}

TEST(NativeCommands, OfflineKeys) {
  auto key = call("offline_key_get", {{"profileId", A}});
  ASSERT_TRUE(key && key->is_string()) << (key ? key->dump() : key.error());
  EXPECT_EQ(key->get<std::string>().size(), 44u);
  EXPECT_EQ(call("offline_key_get", {{"profileId", A}}), key);
  EXPECT_EQ(call("offline_key_destroy", {{"profileId", A}}), nlohmann::ordered_json(nullptr));
  EXPECT_NE(call("offline_key_get", {{"profileId", A}}), key) << "a new key after the old one was destroyed";
  EXPECT_EQ(call("offline_key_destroy_all"), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(rejection("offline_key_get", {{"profileId", "ABC"}}), "invalid profile id");
  EXPECT_EQ(rejection("offline_key_destroy", Json::object()),
            "invalid args `profileId` for command `offline_key_destroy`: command offline_key_destroy missing required "
            "key profileId");
}

TEST(NativeCommands, Notifications) {
  EXPECT_EQ(call("notify_user", {{"title", "Ready"}, {"body", "line\r\nnext"}}), nlohmann::ordered_json(nullptr));
  std::ifstream log(std::getenv("VL_NOTIFY_LOG"));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("\"Ready\" \"line\nnext\""), std::string::npos) << text.str();
  EXPECT_EQ(rejection("notify_user", {{"title", "\t"}, {"body", "x"}}), "notification needs a title");
  EXPECT_EQ(rejection("notify_user", Json::object()),
            "invalid args `title` for command `notify_user`: command notify_user missing required key title");
}

TEST(NativeCommands, Autostart) {
  const auto entry = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "velmora-desktop.desktop";
  EXPECT_EQ(call("autostart_get"), nlohmann::ordered_json(false));
  EXPECT_EQ(call("autostart_set", {{"enabled", true}}), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(call("autostart_get"), nlohmann::ordered_json(true));
  EXPECT_EQ(rejection("autostart_set", {{"enabled", "false"}}),
            "invalid args `enabled` for command `autostart_set`: invalid type: string \"false\", expected a boolean");
  EXPECT_TRUE(std::filesystem::exists(entry)) << "nothing switched";
  EXPECT_EQ(call("autostart_set", {{"enabled", false}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(call("autostart_get"), nlohmann::ordered_json(false));
}
