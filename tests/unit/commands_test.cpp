// The dispatcher over fake bodies: selection, argument texts, answers, tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/commands.hpp"

namespace {

using vl::CommandBodies;
using vl::RecentMeeting;
using vl::platform::AppHandle;
using vl::platform::CommandCall;
using vl::platform::Responder;
using Json = nlohmann::json;
using Answer = Responder::Answer;

// The handle holds null; no fake body below reads it.
const AppHandle app{nullptr};

// The outcome of one dispatch: whether dispatch_command claimed the call, the answer if one
// arrived within the wait, and the call as dispatch left it.
struct Dispatched {
  bool handled = false;
  std::optional<Answer> answer;
  CommandCall call;  // what dispatch left in the caller's call
};

// Dispatches one call and waits for its answer (a task may answer from the pool).
Dispatched dispatch(const CommandBodies& bodies, std::string name, Json args, bool bytes = false) {
  // The promise is shared so the Responder's callback can fulfil it from whichever thread answers,
  // while the future stays here.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // The fields are the name, the args, the bytes flag, the window label and the page URL, then the
  // answer callback.
  CommandCall call{std::move(name), std::move(args), bytes, "main", "vlapp://app.invalid/index.html",
                   Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
  // The call is moved into the result only after dispatch_command has run on it, so a test can
  // check what was left in it.
  Dispatched d{.handled = vl::dispatch_command(bodies, app, call), .answer = std::nullopt, .call = std::move(call)};
  // Only claimed calls are waited for, and for at most ten seconds, so a hung task shows up as an
  // empty answer instead of blocking the test run.
  if (d.handled && future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) d.answer = future.get();
  return d;
}

// Returns the rejection text, or a marker such as "<no answer>" or "<resolved ...>", so a wrong
// outcome fails as a readable string mismatch instead of throwing on a missing error.
std::string rejection(const CommandBodies& b, std::string name, Json args, bool bytes = false) {
  auto d = dispatch(b, std::move(name), std::move(args), bytes);
  EXPECT_TRUE(d.handled);
  if (!d.answer) return "<no answer>";
  if (d.answer->has_value()) return "<resolved " + d.answer->value().dump() + ">";
  return d.answer->error();
}

// The mirror of rejection; it returns ordered_json so dump keeps the answer's member order, and
// the markers come back as JSON strings.
nlohmann::ordered_json resolved(const CommandBodies& b, std::string name, Json args) {
  auto d = dispatch(b, std::move(name), std::move(args));
  EXPECT_TRUE(d.handled);
  if (!d.answer) return "<no answer>";
  if (!d.answer->has_value()) return "<rejected " + d.answer->error() + ">";
  return d.answer->value();
}

// Bodies that record what reached them and answer plainly.
struct Fakes {
  // One entry per body call in the order of the calls; tests compare it to prove which calls got
  // past argument reading.
  std::vector<std::string> seen;
  // The last list that submit_recent_meetings received.
  std::vector<RecentMeeting> meetings;
  CommandBodies bodies;
  Fakes() {
    auto& b = bodies;
    b.notify_user = [this](const AppHandle&, const std::string& t, const std::string& body,
                           const CommandBodies::Done& done) {
      seen.push_back("notify " + t + "|" + body);
      done(vl::Status{});
    };
    b.autostart_get = [](const AppHandle&) { return vl::Result<bool>(true); };
    b.autostart_set = [this](const AppHandle&, bool on) {
      seen.push_back(on ? "autostart on" : "autostart off");
      return vl::Status{};
    };
    // The keyring bodies are coroutines; destroy_all always fails, so the task's failure text can
    // be checked as the rejection.
    b.offline_key_get = [this](std::string id) -> asio::awaitable<vl::Result<std::string>> {
      seen.push_back("get " + id);
      co_return "key-of-" + id;
    };
    b.offline_key_destroy = [this](std::string id) -> asio::awaitable<vl::Status> {
      seen.push_back("destroy " + id);
      co_return vl::Status{};
    };
    b.offline_key_destroy_all = [this]() -> asio::awaitable<vl::Status> {
      seen.push_back("destroy all");
      co_return vl::fail("keyring locked");
    };
    b.show_capture_panel = [](const AppHandle&) { return vl::Status{}; };
    b.hide_capture_panel = [](const AppHandle&) { return vl::Status(vl::fail("hide failed")); };
    b.capture_panel_stop = [](const AppHandle&) { return vl::Status{}; };
    // This body answers through the call's own responder instead of returning a value; the answer
    // is 43 'A' characters.
    b.issue_consent_token = [](CommandCall& call) { call.responder.resolve(std::string(43, 'A')); };
    // Returns true only for the token "good", so the answer shows which token reached it.
    b.start_system_capture = [this](const std::string& token) {
      seen.push_back("capture " + token);
      return token == "good";
    };
    b.desktop_signin_listen = []() { return vl::Result<std::uint16_t>(54321); };
    b.desktop_signin_cancel = [this]() { seen.push_back("cancel"); };
    b.submit_recent_meetings = [this](const AppHandle&, std::vector<RecentMeeting> kept) {
      meetings = std::move(kept);
      seen.push_back("meetings");
      return vl::Status{};
    };
  }
};

// A plain struct passed to bridge_info_json; its capabilities, managed flag and Disabled mode
// differ from the built-in answer, so the output shows that each value comes from the struct.
struct Info {
  std::uint32_t bridge_version = 1;
  std::string app_version = "7.3.1";
  std::string platform = "linux";
  std::vector<std::string> capabilities = {"tray", "updater"};
  bool managed = true;
  // Auto, Manual and Disabled are written as "auto", "manual" and "disabled", as the bridge_info
  // test below expects.
  enum class Mode : std::uint8_t { Auto, Manual, Disabled } update_mode = Mode::Disabled;
  bool channel_beta = false;
};

TEST(Dispatcher, ArgumentTextsAndAnswers) {
  Fakes f;
  struct Case {
    std::string name;
    Json args;
    std::string expected;  // rejection text, or "=" + the answer's JSON
  };
  // Keys are read in a fixed order (title before body, url before state), so an empty object names
  // the first one. Keys match case-sensitively, extra keys are ignored, and a type error names the
  // JSON kind it found (integer, floating point, map, sequence, boolean, string) with its value.
  // Each error has the prefix "invalid args `key` for command `name`: ". When the args are a list
  // or a bare string, every command that takes arguments reports its first key as missing, while
  // autostart_get, which takes none, still runs.
  const std::vector<Case> cases = {
      {"notify_user", Json::object(),
       "invalid args `title` for command `notify_user`: command notify_user missing required key title"},
      {"notify_user", {{"title", "t"}},
       "invalid args `body` for command `notify_user`: command notify_user missing required key body"},
      {"notify_user", {{"title", nullptr}, {"body", "b"}},
       "invalid args `title` for command `notify_user`: invalid type: null, expected a string"},
      {"notify_user", {{"title", "t"}, {"body", "b"}, {"extra", {1, 2}}}, "=null"},
      {"offline_key_get", {{"profileId", 5}},
       "invalid args `profileId` for command `offline_key_get`: invalid type: integer `5`, expected a string"},
      {"offline_key_get", {{"profileId", -7}},
       "invalid args `profileId` for command `offline_key_get`: invalid type: integer `-7`, expected a string"},
      {"offline_key_get", {{"profileId", 1.5}},
       "invalid args `profileId` for command `offline_key_get`: invalid type: floating point `1.5`, expected a string"},
      {"offline_key_get", {{"profileId", {{"a", 1}}}},
       "invalid args `profileId` for command `offline_key_get`: invalid type: map, expected a string"},
      {"offline_key_get", {{"profileId", Json::array()}},
       "invalid args `profileId` for command `offline_key_get`: invalid type: sequence, expected a string"},
      {"offline_key_get", {{"ProfileId", "x"}},
       "invalid args `profileId` for command `offline_key_get`: command offline_key_get missing required key profileId"},
      {"offline_key_get", {{"profileId", "p1"}}, "=\"key-of-p1\""},
      {"offline_key_destroy", {{"profileId", "p1"}}, "=null"},
      {"offline_key_destroy_all", Json::object(), "keyring locked"},
      {"autostart_set", {{"enabled", "true"}},
       "invalid args `enabled` for command `autostart_set`: invalid type: string \"true\", expected a boolean"},
      {"autostart_set", {{"enabled", 1}},
       "invalid args `enabled` for command `autostart_set`: invalid type: integer `1`, expected a boolean"},
      {"autostart_set", {{"enabled", false}}, "=null"},
      {"autostart_get", nullptr, "=true"},
      {"start_system_capture", {{"consentToken", true}},
       "invalid args `consentToken` for command `start_system_capture`: invalid type: boolean `true`, expected a string"},
      {"start_system_capture", {{"consentToken", "bad"}}, "=false"},
      {"start_system_capture", {{"consentToken", "good"}}, "=true"},
      {"issue_consent_token", Json::object(), "=\"" + std::string(43, 'A') + "\""},
      {"desktop_signin_listen", Json::object(), "=54321"},
      {"desktop_signin_cancel", {{"anything", 1}}, "=null"},
      {"show_capture_panel", Json::object(), "=null"},
      {"hide_capture_panel", Json::object(), "hide failed"},
      {"capture_panel_stop", Json::object(), "=null"},
      // The arguments as a list: commands with arguments miss their first key, the others run.
      {"notify_user", {"t", "b"},
       "invalid args `title` for command `notify_user`: command notify_user missing required key title"},
      {"offline_key_get", {"p1"},
       "invalid args `profileId` for command `offline_key_get`: command offline_key_get missing required key profileId"},
      {"autostart_get", {1, 2}, "=true"},
      {"offline_key_get", "p1",
       "invalid args `profileId` for command `offline_key_get`: command offline_key_get missing required key profileId"},
  };
  for (const auto& c : cases) {
    // Each failure message then carries the command name and its args.
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // A leading "=" marks an expected answer, compared as JSON text; anything else is an expected
    // rejection text.
    if (c.expected.starts_with("="))
      EXPECT_EQ(resolved(f.bodies, c.name, c.args).dump(), c.expected.substr(1));
    else
      EXPECT_EQ(rejection(f.bodies, c.name, c.args), c.expected);
  }
  // Only calls with good arguments reached their bodies.
  EXPECT_EQ(f.seen, (std::vector<std::string>{"notify t|b", "get p1", "destroy p1", "destroy all", "autostart off",
                                              "capture bad", "capture good", "cancel"}));
}

TEST(Dispatcher, BytesPayloadFailsOnlyCommandsWithArguments) {
  Fakes f;
  // A bytes payload fails the first key a command reads, with its own message.
  EXPECT_EQ(rejection(f.bodies, "offline_key_get", nullptr, true),
            "invalid args `profileId` for command `offline_key_get`: command offline_key_get expected a value for key "
            "profileId but the IPC call used a bytes payload");
  EXPECT_EQ(resolved(f.bodies, "desktop_signin_listen", nullptr).dump(), "54321");
}

// A name must match exactly: no case folding, no trimming, no prefix or longer match, and an
// embedded NUL counts as a character.
TEST(Dispatcher, NamesMatchWholeAndExactly) {
  Fakes f;
  using namespace std::string_literals;
  for (const std::string name : {"Bridge_info"s, "BRIDGE_INFO"s, "bridge_info "s, " bridge_info"s, "bridge-info"s,
                                 "offline_key_destroy_al"s, "offline_key_destroy_all_"s, "bridge_info\0"s, ""s,
                                 "plugin:window|start_dragging"s}) {
    SCOPED_TRACE(name);
    // The args carry profileId, so a name mistaken for an offline key command would run its body
    // and show up in seen.
    auto d = dispatch(f.bodies, name, {{"profileId", "p"}});
    EXPECT_FALSE(d.handled);
    // An unclaimed call keeps its command and its responder, so the shell can still answer it.
    EXPECT_EQ(d.call.command, name);  // the call is left to the shell, untouched
    EXPECT_TRUE(d.call.responder);
  }
  // The two neighbouring real names do run, and seen shows that only they reached a body.
  resolved(f.bodies, "offline_key_destroy", {{"profileId", "p"}});
  resolved(f.bodies, "offline_key_destroy_all", Json::object());
  EXPECT_EQ(f.seen, (std::vector<std::string>{"destroy p", "destroy all"}));
}

TEST(Dispatcher, BridgeInfoKeepsItsFieldOrder) {
  Fakes f;
  // The body returns the JSON that bridge_info_json builds from Info, and its key order survives
  // through the dispatcher.
  f.bodies.bridge_info = [](const AppHandle&) { return vl::bridge_info_json(Info{}); };
  EXPECT_EQ(resolved(f.bodies, "bridge_info", Json::object()).dump(),
            R"({"bridgeVersion":1,"appVersion":"7.3.1","platform":"linux","capabilities":["tray","updater"],)"
            R"("managed":true,"updateMode":"disabled","updateChannel":"stable"})");
  // Manual with the beta channel is written as "manual" and "beta".
  Info beta;
  beta.update_mode = Info::Mode::Manual;
  beta.channel_beta = true;
  const auto j = vl::bridge_info_json(beta);
  EXPECT_EQ(j["updateMode"], "manual");
  EXPECT_EQ(j["updateChannel"], "beta");
}

// Entries must be a list, and each entry is either an object with id and title strings or a list
// of exactly two strings. Object fields are type-checked as they are met, before any missing field
// is reported: {"title":false} names the boolean, not the missing id. A list of three fails on its
// length before its types are checked, an extra object key such as start is ignored, and one bad
// entry rejects the whole call.
TEST(Dispatcher, RecentMeetingsAreReadWithTheirTexts) {
  const std::string prefix = "invalid args `entries` for command `submit_recent_meetings`: ";
  struct Case {
    Json args;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {Json::object(), "command submit_recent_meetings missing required key entries"},
      {{{"entries", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"entries", {{"id", "a"}, {"title", "b"}}}}, "invalid type: map, expected a sequence"},
      {{{"entries", "[]"}}, "invalid type: string \"[]\", expected a sequence"},
      {{{"entries", {5}}}, "invalid type: integer `5`, expected struct RecentMeeting"},
      {{{"entries", {"m1"}}}, "invalid type: string \"m1\", expected struct RecentMeeting"},
      {{{"entries", {Json::object()}}}, "missing field `id`"},
      {{{"entries", {{{"id", "a"}}}}}, "missing field `title`"},
      {{{"entries", {{{"title", "t"}}}}}, "missing field `id`"},
      {{{"entries", {{{"id", 5}}}}}, "invalid type: integer `5`, expected a string"},
      {{{"entries", {{{"title", false}}}}}, "invalid type: boolean `false`, expected a string"},
      {{{"entries", {{{"id", 1}, {"title", 2}}}}}, "invalid type: integer `1`, expected a string"},
      {{{"entries", {{{"ID", "a"}, {"Title", "b"}}}}}, "missing field `id`"},
      {{{"entries", {Json::array()}}}, "invalid length 0, expected struct RecentMeeting with 2 elements"},
      {{{"entries", {{"a"}}}}, "invalid length 1, expected struct RecentMeeting with 2 elements"},
      {{{"entries", {{7}}}}, "invalid type: integer `7`, expected a string"},
      {{{"entries", Json::array({Json::array({"a", nullptr})})}}, "invalid type: null, expected a string"},
      {{{"entries", {{"a", "b", "c"}}}}, "invalid length 3, expected fewer elements in array"},
      {{{"entries", {{"a", "b", 3}}}}, "invalid length 3, expected fewer elements in array"},
      {{{"entries", {{{"id", "a"}, {"title", "b"}}, {{"id", "c"}}}}}, "missing field `title`"},
      {{{"entries", {{"a", "b"}, {{"id", "c"}, {"title", "d"}, {"start", 1}}}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A fresh set of fakes for each case, so seen starts empty and shows whether a rejected call
    // reached the body.
    Fakes f;
    if (c.error.empty()) {
      EXPECT_EQ(resolved(f.bodies, "submit_recent_meetings", c.args).dump(), "null");
      // Both entry shapes give the same pairs: ["a","b"] and the object {"id":"c","title":"d"}.
      EXPECT_EQ(f.meetings, (std::vector<RecentMeeting>{{"a", "b"}, {"c", "d"}}));
    } else {
      EXPECT_EQ(rejection(f.bodies, "submit_recent_meetings", c.args), prefix + c.error);
      EXPECT_TRUE(f.seen.empty());  // nothing changed
    }
  }
}

// Of seven entries only the first five, in their given order, reach the body.
TEST(Dispatcher, RecentMeetingsKeepTheFirstFive) {
  Fakes f;
  Json entries = Json::array();
  for (int i = 0; i < 7; ++i) entries.push_back({{"id", std::to_string(i)}, {"title", "t" + std::to_string(i)}});
  EXPECT_EQ(resolved(f.bodies, "submit_recent_meetings", {{"entries", entries}}).dump(), "null");
  ASSERT_EQ(f.meetings.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.meetings[i], (RecentMeeting{std::to_string(i), "t" + std::to_string(i)}));
  // An empty list is passed on as well and replaces the earlier five.
  EXPECT_EQ(resolved(f.bodies, "submit_recent_meetings", {{"entries", Json::array()}}).dump(), "null");
  EXPECT_TRUE(f.meetings.empty());
}

// A default CommandBodies has no bodies, so every listed name is claimed but rejected with the
// same text. The args hold every key any command reads, so no rejection can come from argument
// reading.
TEST(Dispatcher, CommandsWithoutABodyFailPlainly) {
  const CommandBodies none;
  const Json args = {{"title", "t"},  {"body", "b"},     {"enabled", true}, {"profileId", "p"},
                     {"url", "u"},    {"state", "s"},    {"consentToken", "c"}, {"entries", Json::array()}};
  for (std::string_view name : vl::command_names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rejection(none, std::string(name), args), "command " + std::string(name) + " is not available in this build");
  }
}

TEST(Dispatcher, TasksAnswerLaterWhileOtherCallsAreAnswered) {
  Fakes f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The task blocks until the test releases it, which holds retry_connect's answer back.
  f.bodies.retry_connect = [released](AppHandle) -> asio::awaitable<bool> {
    released.wait();
    co_return true;
  };
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall call{"retry_connect", nullptr, false, "main", "vlapp://app.invalid/index.html",
                   Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
  EXPECT_TRUE(vl::dispatch_command(f.bodies, app, call));
  // After 20 ms there is still no answer, although dispatch_command has already returned true.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // Another call is answered while the first task is still blocked.
  EXPECT_EQ(resolved(f.bodies, "desktop_signin_listen", nullptr).dump(), "54321");
  // Once released, the held task answers true within the ten-second bound.
  release.set_value();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get().value().dump(), "true");
}

// The body's arguments are read before it runs, url first and then state, and the body's own
// failure text becomes the rejection.
TEST(Dispatcher, SigninWaitReadsItsArgumentsInTheTask) {
  Fakes f;
  f.bodies.desktop_signin_wait = [](AppHandle, std::string url,
                                    std::string state) -> asio::awaitable<vl::Result<nlohmann::ordered_json>> {
    if (state == "bad") co_return vl::fail("invalid state");
    nlohmann::ordered_json outcome;
    outcome["grant"] = "g:" + url;
    outcome["error"] = nullptr;
    co_return outcome;
  };
  EXPECT_EQ(rejection(f.bodies, "desktop_signin_wait", {{"state", "s"}}),
            "invalid args `url` for command `desktop_signin_wait`: command desktop_signin_wait missing required key url");
  EXPECT_EQ(rejection(f.bodies, "desktop_signin_wait", {{"url", "u"}, {"state", 1}}),
            "invalid args `state` for command `desktop_signin_wait`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(rejection(f.bodies, "desktop_signin_wait", {{"url", "u"}, {"state", "bad"}}), "invalid state");
  // The outcome keeps the order set in the body: grant first, then error.
  EXPECT_EQ(resolved(f.bodies, "desktop_signin_wait", {{"url", "u"}, {"state", "s"}}).dump(),
            R"({"grant":"g:u","error":null})");
}

TEST(Dispatcher, InstallPendingUpdatePassesItsFailureOn) {
  Fakes f;
  f.bodies.install_pending_update = [](AppHandle) -> asio::awaitable<vl::Status> {
    co_return vl::fail("No update available");
  };
  // The update body's failure text is passed on unchanged.
  EXPECT_EQ(rejection(f.bodies, "install_pending_update", nullptr), "No update available");
}

// Free coroutines that the bodies below return, so each body's own work is only the push into
// called.
asio::awaitable<vl::Result<std::string>> key_of(std::string id) { co_return "key-of-" + id; }
asio::awaitable<vl::Status> done() { co_return vl::Status{}; }

TEST(Dispatcher, KeyringBodiesAreCalledBeforeDispatchReturns) {
  // So that the work they queue is queued in the order of the calls; a task answers.
  Fakes f;
  std::vector<std::string> called;
  // Each body records itself and then returns a coroutine that has not run yet.
  f.bodies.offline_key_get = [&](std::string id) {
    called.push_back("get " + id);
    return key_of(id);
  };
  f.bodies.offline_key_destroy = [&](std::string id) {
    called.push_back("destroy " + id);
    return done();
  };
  f.bodies.offline_key_destroy_all = [&] {
    called.push_back("destroy all");
    return done();
  };
  std::vector<std::future<Answer>> answers;
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"offline_key_destroy", {{"profileId", "p1"}}},
           {"offline_key_get", {{"profileId", "p1"}}},
           {"offline_key_destroy_all", Json::object()}}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    CommandCall call{name, args, false, "main", "vlapp://app.invalid/index.html",
                     Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
    const size_t before = called.size();
    ASSERT_TRUE(vl::dispatch_command(f.bodies, app, call));
    // The body ran during dispatch_command itself, before the call returned.
    EXPECT_EQ(called.size(), before + 1) << name;
  }
  EXPECT_EQ(called, (std::vector<std::string>{"destroy p1", "get p1", "destroy all"}));
  std::vector<std::string> answered;
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Answer answer = a.get();
    answered.push_back(answer ? answer->dump() : answer.error());
  }
  // The answers arrive in call order; both destroy calls resolve to null.
  EXPECT_EQ(answered, (std::vector<std::string>{"null", "\"key-of-p1\"", "null"}));
}

// A body that throws still gets an answer: a synchronous body is rejected with the exception's
// message.
TEST(Dispatcher, AThrowingBodyStillAnswersOnce) {
  Fakes f;
  f.bodies.autostart_get = [](const AppHandle&) -> vl::Result<bool> { throw std::runtime_error("boom"); };
  EXPECT_EQ(rejection(f.bodies, "autostart_get", nullptr), "boom");
  f.bodies.retry_connect = [](AppHandle) -> asio::awaitable<bool> {
    throw std::runtime_error("boom");
    co_return true;
  };
  // A throwing task is rejected with "call dropped", not with the exception's text.
  EXPECT_EQ(rejection(f.bodies, "retry_connect", nullptr), "call dropped");
}

}  // namespace
