// Notifications through the program's dispatcher, against a notification server on the session
// bus (python3-dbusmock, which logs every call to $VL_NOTIFY_LOG). Cases that need another server,
// or none, run in a child process on a private bus of its own. The page's answer comes once the
// server has taken the notification or failed: the cases run the main loop until it has come.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/commands.hpp"
#include "platform/log_component.hpp"
#include "support/bus_name.hpp"
#include "support/loop_ticker.hpp"
#include "support/mute_service.hpp"
#include "support/page_driver.hpp"
#include "support/wait_factor.hpp"

using namespace std::chrono_literals;
using vl::test::name_has_owner;
using vl::test::pump_until;
using Clock = std::chrono::steady_clock;

namespace {

const std::string TIMEOUT_TEXT = "the notification service did not answer within 10 s";
const std::string BUSY_TEXT = "too many notifications are waiting for the notification service";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++n;
  return n;
}

size_t count_notify_calls(const std::string& log) { return count(log, " Notify \""); }

// The log part of a Notify call: app name, replaced id and icon come first, then these.
std::string logged(const std::string& summary, const std::string& body) {
  return "\"" + summary + "\" \"" + body + "\" [";
}

// Runs the main loop until the file at `path` holds `text`.
bool log_gets(const std::string& path, const std::string& text) {
  return pump_until([&] { return read_file(path).find(text) != std::string::npos; });
}

const vl::platform::AppHandle app(nullptr);

long ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One page call of notify_user: its answer ("null" or the failure text) once it has come, and
// how long after the call it came.
struct Call {
  Clock::time_point made = Clock::now();
  std::optional<std::string> answer;
  Clock::duration took{};
};

std::shared_ptr<Call> notify(const std::string& title, const std::string& body) {
  auto call = std::make_shared<Call>();
  vl::platform::CommandCall c{"notify_user", {{"title", title}, {"body", body}}, false, "main",
                              "https://app.velmora.example/", vl::platform::Responder([call](auto a) {
                                call->answer = a ? a->dump() : a.error();
                                call->took = Clock::now() - call->made;
                              })};
  EXPECT_TRUE(vl::dispatch_command(app, c));
  return call;
}

// Runs the main loop until the call is answered; its answer, or "<no answer>".
std::string answer(const std::shared_ptr<Call>& call) {
  if (!pump_until([&] { return call->answer.has_value(); }, 60s)) return "<no answer>";
  return *call->answer;
}

int run_child(const std::string& mode) {
  const std::string command = "VL_NATIVE_CHILD=" + mode + " dbus-run-session -- /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=Child.Run 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts python3-dbusmock with these arguments in the background; its process id.
int start_dbusmock(const std::string& args) {
  const std::string start = "/usr/bin/python3 -m dbusmock " + args + " >/dev/null 2>&1 & echo $!";
  FILE* p = popen(start.c_str(), "r");
  int server = 0;
  if (fscanf(p, "%d", &server) != 1) server = 0;
  pclose(p);
  // 30 s at most, scaled for a busy machine.
  for (int i = 0; i < 1200 * vl::test::wait_factor() && !name_has_owner("org.freedesktop.Notifications"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return server;
}

// The client's log of this child, in a folder of its own in the session's folder.
std::string install_log() {
  const std::string logs = std::string(std::getenv("VL_SESSION_TMP")) + "/logs-" + std::getenv("VL_NATIVE_CHILD");
  vl::log::install(logs, "notify");
  return logs + "/notify.log";
}

}  // namespace

TEST(Child, Run) {
  const char* mode = std::getenv("VL_NATIVE_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as a child of the cases below";

  if (std::string(mode) == "no-server") {
    const std::string log = install_log();
    ASSERT_FALSE(name_has_owner("org.freedesktop.Notifications"));
    // The page hears the bus's failure as its display text, and the log has it too.
    const std::string text = answer(notify("Title", "Body"));
    EXPECT_NE(text.find("org.freedesktop.Notifications"), std::string::npos) << text;
    EXPECT_TRUE(log_gets(log, "[WARN] notification not shown: " + text + "\n")) << read_file(log);
  } else if (std::string(mode) == "refusing-server") {
    const int server = start_dbusmock(
        "org.freedesktop.Notifications /org/freedesktop/Notifications org.freedesktop.Notifications");
    ASSERT_GT(server, 0);
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_autoptr(GVariant) added = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "AddMethod",
        g_variant_new("(sssss)", "", "Notify", "susssasa{sv}i", "u",
                      "raise dbus.exceptions.DBusException('notifications are switched off', "
                      "name='org.example.Notifications.Refused')"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ASSERT_TRUE(added);
    EXPECT_EQ(answer(notify("Title", "Body")), "notifications are switched off");
    kill(server, SIGTERM);
  } else if (std::string(mode) == "plain-server") {
    const std::string log = std::string(std::getenv("VL_SESSION_TMP")) + "/plain-notify.log";
    const int server = start_dbusmock("--template notification_daemon -p '{\"capabilities\": \"body\"}' -l " + log);
    ASSERT_GT(server, 0);
    // Until the server's capabilities are known, the body is escaped as if it read markup.
    ASSERT_EQ(answer(notify("Plain", "a < b & c")), "null");
    EXPECT_TRUE(log_gets(log, logged("Plain", "a &lt; b &amp; c"))) << read_file(log);
    // Then it is sent as it is (the server's answer about them comes in on the main loop).
    bool plain = false;
    for (int i = 0; i < 20 && !plain; ++i) {
      const std::string title = "Plain " + std::to_string(i);
      ASSERT_EQ(answer(notify(title, "a < b & c")), "null");
      ASSERT_TRUE(log_gets(log, "\"" + title + "\" \"")) << read_file(log);
      plain = read_file(log).find(logged(title, "a < b & c")) != std::string::npos;
    }
    EXPECT_TRUE(plain) << read_file(log);
    kill(server, SIGTERM);
  } else if (std::string(mode) == "mute-server") {
    const std::string log = install_log();
    vl::test::MuteService server("org.freedesktop.Notifications");
    ASSERT_TRUE(server.owns());
    vl::test::LoopTicker ticker(20ms);
    const auto start = Clock::now();
    std::vector<std::shared_ptr<Call>> waiting;
    for (int i = 0; i < 32; ++i) {
      waiting.push_back(notify("Title " + std::to_string(i), "Body"));
      ASSERT_LT(ms(Clock::now() - start), 100 * vl::test::wait_factor()) << "ms after call " << i + 1;
    }
    // Past the cap a call is answered at once, and sends nothing.
    auto refused = notify("One too many", "Body");
    EXPECT_EQ(refused->answer, BUSY_TEXT);
    // The 32 notifications and one question for the capabilities reach the server, which answers
    // none of them; the main loop runs on meanwhile.
    EXPECT_TRUE(pump_until([&] { return server.calls() >= 33; })) << server.calls() << " calls";
    vl::test::pump_for(1s);
    EXPECT_EQ(server.calls(), 33);
    for (auto& call : waiting) EXPECT_FALSE(call->answer) << *call->answer;

    // Each is answered at its bound, which frees its place.
    for (auto& call : waiting) {
      EXPECT_EQ(answer(call), TIMEOUT_TEXT);
      EXPECT_GE(ms(call->took), 9990);
    }
    auto next = notify("After the bound", "Body");
    EXPECT_TRUE(pump_until([&] { return server.calls() >= 34; })) << server.calls() << " calls";
    EXPECT_FALSE(next->answer);
    EXPECT_GE(ticker.ticks(), 100);
    EXPECT_LT(ticker.longest_gap_ms(), 1000 * vl::test::wait_factor()) << "ms between two runs of a 20 ms timer";
    // The service may still show what it did not answer for: the log does not call it lost.
    EXPECT_TRUE(log_gets(log, "[WARN] the notification service did not answer within 10 s")) << read_file(log);
    EXPECT_EQ(read_file(log).find("not shown"), std::string::npos) << read_file(log);
  } else if (std::string(mode) == "stopped-server") {
    const std::string log = install_log();
    const std::string shown = std::string(std::getenv("VL_SESSION_TMP")) + "/stopped-notify.log";
    const int server = start_dbusmock("--template notification_daemon -l " + shown);
    ASSERT_GT(server, 0);
    ASSERT_EQ(answer(notify("Before", "Body")), "null");
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    std::vector<std::shared_ptr<Call>> calls;
    for (int i = 0; i < 20; ++i) calls.push_back(notify("Stopped " + std::to_string(i), "Body"));
    for (auto& call : calls) EXPECT_EQ(answer(call), TIMEOUT_TEXT);
    // Whatever the client logs about them has come before the server goes on.
    EXPECT_TRUE(pump_until([&] {
      const std::string text = read_file(log);
      return text.find("did not answer") != std::string::npos || text.find("not shown") != std::string::npos;
    }, 60s)) << read_file(log);
    ASSERT_EQ(kill(server, SIGCONT), 0);
    // The server shows all of them after all.
    EXPECT_TRUE(pump_until([&] { return count_notify_calls(read_file(shown)) >= 21; }, 60s)) << read_file(shown);
    vl::test::pump_for(1s);
    EXPECT_EQ(read_file(log).find("not shown"), std::string::npos) << read_file(log);
    kill(server, SIGTERM);
  }
}

TEST(Notify, CleanedTextsArriveAndBodyMarkupIsEscaped) {
  const std::string log_path = std::getenv("VL_NOTIFY_LOG");
  g_autoptr(GApplication) application = g_application_new("org.example.NotifyTest", G_APPLICATION_DEFAULT_FLAGS);
  // The server has taken it once the page hears null.
  ASSERT_EQ(answer(notify("\t Meeting <ready>\r\n", "Notes: a < b & c\r\nsecond line \u00a0")), "null");
  // The server reads markup in the body only. The call carries the application's id (as its name
  // and desktop entry), no icon, no actions, the process id and the server's default expiry
  // besides the texts.
  const std::string expected = "Notify \"org.example.NotifyTest\" 0 \"\" " +
                               logged("Meeting <ready>", "Notes: a &lt; b &amp; c\nsecond line") +
                               "] {\"sender-pid\": " + std::to_string(getpid()) +
                               ", \"desktop-entry\": \"org.example.NotifyTest\"} -1\n";
  EXPECT_NE(read_file(log_path).find(expected), std::string::npos) << read_file(log_path);
  EXPECT_EQ(count_notify_calls(read_file(log_path)), 1u) << read_file(log_path);

  ASSERT_EQ(answer(notify("Only a title", "\x01\x02")), "null");
  EXPECT_NE(read_file(log_path).find(logged("Only a title", "")), std::string::npos) << read_file(log_path);
  EXPECT_EQ(count_notify_calls(read_file(log_path)), 2u);
}

TEST(Notify, EmptyTitleMakesNoCall) {
  const std::string log_path = std::getenv("VL_NOTIFY_LOG");
  const size_t before = count_notify_calls(read_file(log_path));
  for (const char* title : {"", " \t\r\n ", "\u00a0\u3000"}) {
    auto call = notify(title, "body");
    EXPECT_EQ(call->answer, "notification needs a title");  // at once
  }
  vl::test::pump_for(200ms);
  EXPECT_EQ(count_notify_calls(read_file(log_path)), before);
}

TEST(Notify, ServerReadingPlainTextGetsTheTextAsItIsOnceItsCapabilitiesAreKnown) {
  EXPECT_EQ(run_child("plain-server"), 0);
}

TEST(Notify, NoServerIsAnsweredWithTheBusFailure) { EXPECT_EQ(run_child("no-server"), 0); }

TEST(Notify, AServerRefusalIsAnsweredWithItsText) { EXPECT_EQ(run_child("refusing-server"), 0); }

TEST(Notify, AServerThatNeverAnswersIsCappedAndBounded) { EXPECT_EQ(run_child("mute-server"), 0); }

TEST(Notify, AStoppedServerThatGoesOnIsNeverSaidToHaveLostThem) { EXPECT_EQ(run_child("stopped-server"), 0); }
