// Notifications against a notification server on the session bus (python3-dbusmock, which
// logs every call to $VL_NOTIFY_LOG). Cases that need another server, or none, run in a child
// process on a private bus of its own. A notification is handed over without waiting: the
// cases run the main loop until the server has it.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/log_component.hpp"
#include "shell/native/notify.hpp"
#include "support/bus_name.hpp"
#include "support/loop_ticker.hpp"
#include "support/mute_service.hpp"
#include "support/page_driver.hpp"
#include "support/wait_factor.hpp"

using namespace vl::shell::native;
using namespace std::chrono_literals;
using vl::test::name_has_owner;
using vl::test::pump_until;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_notify_calls(const std::string& log) {
  size_t n = 0;
  for (size_t at = 0; (at = log.find(" Notify \"", at)) != std::string::npos; ++at) ++n;
  return n;
}

// The log part of a Notify call: app name, replaced id and icon come first, then these.
std::string logged(const std::string& summary, const std::string& body) {
  return "\"" + summary + "\" \"" + body + "\" [";
}

// Runs the main loop until the log at `path` holds `text`.
bool log_gets(const std::string& path, const std::string& text) {
  return pump_until([&] { return read_file(path).find(text) != std::string::npos; });
}

int run_child(const std::string& mode) {
  const std::string command = "VL_NATIVE_CHILD=" + mode + " dbus-run-session -- /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=Child.Run 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const vl::platform::AppHandle app(nullptr);

long ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

TEST(Child, Run) {
  const char* mode = std::getenv("VL_NATIVE_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as a child of the cases below";

  if (std::string(mode) == "no-server") {
    const std::string logs = std::string(std::getenv("VL_SESSION_TMP")) + "/no-server-logs";
    vl::log::install(logs, "notify");
    ASSERT_FALSE(name_has_owner("org.freedesktop.Notifications"));
    ASSERT_TRUE(notify_user(app, "Title", "Body"));
    // The failure comes later, and only to the log.
    EXPECT_TRUE(log_gets(logs + "/notify.log", "[WARN] notification not shown: ")) << read_file(logs + "/notify.log");
    EXPECT_NE(read_file(logs + "/notify.log").find("org.freedesktop.Notifications"), std::string::npos)
        << read_file(logs + "/notify.log");
  } else if (std::string(mode) == "plain-server") {
    const std::string log = std::string(std::getenv("VL_SESSION_TMP")) + "/plain-notify.log";
    const std::string start = "/usr/bin/python3 -m dbusmock --template notification_daemon -p '{\"capabilities\": "
                              "\"body\"}' -l " + log + " >/dev/null 2>&1 & echo $!";
    FILE* p = popen(start.c_str(), "r");
    int server = 0;
    ASSERT_EQ(fscanf(p, "%d", &server), 1);
    pclose(p);
    // 30 s at most, scaled for a busy machine.
    for (int i = 0; i < 1200 * vl::test::wait_factor() && !name_has_owner("org.freedesktop.Notifications"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Until the server's capabilities are known, the body is escaped as if it read markup.
    ASSERT_TRUE(notify_user(app, "Plain", "a < b & c"));
    EXPECT_TRUE(log_gets(log, logged("Plain", "a &lt; b &amp; c"))) << read_file(log);
    // Then it is sent as it is (the server's answer about them comes in on the main loop).
    bool plain = false;
    for (int i = 0; i < 20 && !plain; ++i) {
      const std::string title = "Plain " + std::to_string(i);
      ASSERT_TRUE(notify_user(app, title, "a < b & c"));
      ASSERT_TRUE(log_gets(log, "\"" + title + "\" \"")) << read_file(log);
      plain = read_file(log).find(logged(title, "a < b & c")) != std::string::npos;
    }
    EXPECT_TRUE(plain) << read_file(log);
    kill(server, SIGTERM);
  } else if (std::string(mode) == "mute-server") {
    vl::test::MuteService server("org.freedesktop.Notifications");
    ASSERT_TRUE(server.owns());
    vl::test::LoopTicker ticker(20ms);
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(notify_user(app, "Title " + std::to_string(i), "Body"));
      ASSERT_LT(ms(Clock::now() - start), 100 * vl::test::wait_factor()) << "ms after call " << i + 1;
    }
    // Every notification and one question for the capabilities reach the server, which answers
    // none of them; the main loop runs on meanwhile.
    EXPECT_TRUE(pump_until([&] { return server.calls() >= 11; })) << server.calls() << " calls";
    vl::test::pump_for(1s);
    EXPECT_EQ(server.calls(), 11);
    EXPECT_GE(ticker.ticks(), 10);
    EXPECT_LT(ticker.longest_gap_ms(), 1000 * vl::test::wait_factor()) << "ms between two runs of a 20 ms timer";
  }
}

TEST(Notify, CleanedTextsArriveAndBodyMarkupIsEscaped) {
  const std::string log_path = std::getenv("VL_NOTIFY_LOG");
  g_autoptr(GApplication) application = g_application_new("org.example.NotifyTest", G_APPLICATION_DEFAULT_FLAGS);
  ASSERT_TRUE(notify_user(app, "\t Meeting <ready>\r\n", "Notes: a < b & c\r\nsecond line \u00a0"));
  // The server reads markup in the body only. The call carries the application's id (as its name
  // and desktop entry), no icon, no actions, the process id and the server's default expiry
  // besides the texts.
  const std::string expected = "Notify \"org.example.NotifyTest\" 0 \"\" " +
                               logged("Meeting <ready>", "Notes: a &lt; b &amp; c\nsecond line") +
                               "] {\"sender-pid\": " + std::to_string(getpid()) +
                               ", \"desktop-entry\": \"org.example.NotifyTest\"} -1\n";
  EXPECT_TRUE(log_gets(log_path, expected)) << read_file(log_path);
  EXPECT_EQ(count_notify_calls(read_file(log_path)), 1u) << read_file(log_path);

  ASSERT_TRUE(notify_user(app, "Only a title", "\x01\x02"));
  EXPECT_TRUE(log_gets(log_path, logged("Only a title", ""))) << read_file(log_path);
  EXPECT_EQ(count_notify_calls(read_file(log_path)), 2u);
}

TEST(Notify, EmptyTitleMakesNoCall) {
  const std::string log_path = std::getenv("VL_NOTIFY_LOG");
  const size_t before = count_notify_calls(read_file(log_path));
  for (const char* title : {"", " \t\r\n ", "\u00a0\u3000"}) {
    auto shown = notify_user(app, title, "body");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "notification needs a title");
  }
  vl::test::pump_for(200ms);
  EXPECT_EQ(count_notify_calls(read_file(log_path)), before);
}

TEST(Notify, ServerReadingPlainTextGetsTheTextAsItIsOnceItsCapabilitiesAreKnown) {
  EXPECT_EQ(run_child("plain-server"), 0);
}

TEST(Notify, NoServerIsLoggedNotAnswered) { EXPECT_EQ(run_child("no-server"), 0); }

TEST(Notify, AServerThatNeverAnswersHoldsNeitherTheCallsNorTheMainLoop) { EXPECT_EQ(run_child("mute-server"), 0); }
