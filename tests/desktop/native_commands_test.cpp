// The native commands through the program's dispatcher and bodies, against the session's
// keyring, notification server and configuration directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "lib/commands.hpp"
#include "support/page_driver.hpp"

namespace {

using vl::platform::AppHandle;
using vl::platform::CommandCall;
using vl::platform::Responder;
using Json = nlohmann::json;

// The dispatcher gets a null application handle in every case of this file.
const AppHandle app{nullptr};

// Waits for the call's answer while the main loop runs: the keyring commands answer from a task,
// a notification's hand-over goes on in the loop.
Responder::Answer call(const std::string& name, Json args = Json::object()) {
  // The promise is shared with the responder, so an answer that comes after the 60 s wait has
  // given up still has a live promise to set.
  auto answer = std::make_shared<std::promise<Responder::Answer>>();
  auto answered = answer->get_future();
  CommandCall c{name, std::move(args), false, "main", "https://app.velmora.example/",
                Responder([answer](Responder::Answer a) { answer->set_value(std::move(a)); })};
  // This is an EXPECT, not an ASSERT, so a call the dispatcher refuses still waits and ends as
  // "<no answer>".
  EXPECT_TRUE(vl::dispatch_command(app, c)) << name;
  // Polling the future with a zero timeout on each round keeps the main loop running, which the
  // answer may need before it can be set.
  if (!vl::test::pump_until([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                            std::chrono::seconds(60)))
    return vl::fail("<no answer>");
  return answered.get();
}

// Reads the whole log again on every call, so each check sees everything the notification server
// has written so far.
std::string notify_log() {
  std::ifstream in(std::getenv("VL_NOTIFY_LOG"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A resolved answer becomes "<resolved …>", so a call that unexpectedly succeeds shows its JSON in
// the failure message instead of matching an error text.
std::string rejection(const std::string& name, Json args = Json::object()) {
  auto a = call(name, std::move(args));
  return a ? "<resolved " + a->dump() + ">" : a.error();
}

// A profile id of 32 lowercase hex characters; "ABC" below is rejected as invalid.
const std::string A = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(NativeCommands, ConsentTokens) {
  auto token = call("issue_consent_token");
  ASSERT_TRUE(token && token->is_string());
  EXPECT_EQ(token->get<std::string>().size(), 43u);
  // A token works once: the first capture start answers true, and reusing the same token answers
  // false.
  EXPECT_EQ(call("start_system_capture", {{"consentToken", *token}}), nlohmann::ordered_json(true));
  EXPECT_EQ(call("start_system_capture", {{"consentToken", *token}}), nlohmann::ordered_json(false));
  // A wrongly typed argument is refused before the command body runs, and the whole error text is
  // compared.
  EXPECT_EQ(rejection("start_system_capture", {{"consentToken", 5}}),
            "invalid args `consentToken` for command `start_system_capture`: invalid type: integer `5`, expected a string");
}

TEST(NativeCommands, OfflineKeys) {
  auto key = call("offline_key_get", {{"profileId", A}});
  ASSERT_TRUE(key && key->is_string()) << (key ? key->dump() : key.error());
  EXPECT_EQ(key->get<std::string>().size(), 44u);
  // A second get for the same profile returns the stored key rather than making a new one.
  EXPECT_EQ(call("offline_key_get", {{"profileId", A}}), key);
  EXPECT_EQ(call("offline_key_destroy", {{"profileId", A}}), nlohmann::ordered_json(nullptr));
  // Destroying a profile's key makes the next get create a different one.
  EXPECT_NE(call("offline_key_get", {{"profileId", A}}), key) << "a new key after the old one was destroyed";
  // Removes every key, so the keyring is left empty for other cases.
  EXPECT_EQ(call("offline_key_destroy_all"), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(rejection("offline_key_get", {{"profileId", "ABC"}}), "invalid profile id");
  EXPECT_EQ(rejection("offline_key_destroy", Json::object()),
            "invalid args `profileId` for command `offline_key_destroy`: command offline_key_destroy missing required "
            "key profileId");
}

TEST(NativeCommands, Notifications) {
  // The body's "\r\n" reaches the server as "\n", as the log check below shows.
  EXPECT_EQ(call("notify_user", {{"title", "Ready"}, {"body", "line\r\nnext"}}), nlohmann::ordered_json(nullptr));
  // The hand-over runs on the main loop, so the loop is pumped until the server's log shows the
  // call.
  EXPECT_TRUE(vl::test::pump_until([] { return notify_log().find("\"Ready\" \"line\nnext\"") != std::string::npos; }))
      << notify_log();
  // A title of only whitespace counts as missing.
  EXPECT_EQ(rejection("notify_user", {{"title", "\t"}, {"body", "x"}}), "notification needs a title");
  EXPECT_EQ(rejection("notify_user", Json::object()),
            "invalid args `title` for command `notify_user`: command notify_user missing required key title");
}

TEST(NativeCommands, Autostart) {
  const auto entry = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "velmora-desktop.desktop";
  // The case needs autostart to be off when it starts.
  EXPECT_EQ(call("autostart_get"), nlohmann::ordered_json(false));
  EXPECT_EQ(call("autostart_set", {{"enabled", true}}), nlohmann::ordered_json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(call("autostart_get"), nlohmann::ordered_json(true));
  EXPECT_EQ(rejection("autostart_set", {{"enabled", "false"}}),
            "invalid args `enabled` for command `autostart_set`: invalid type: string \"false\", expected a boolean");
  // A call with a badly typed argument changes nothing, so the entry written before is still
  // there.
  EXPECT_TRUE(std::filesystem::exists(entry)) << "nothing switched";
  EXPECT_EQ(call("autostart_set", {{"enabled", false}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(call("autostart_get"), nlohmann::ordered_json(false));
}
