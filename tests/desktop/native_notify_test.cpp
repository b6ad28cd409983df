// Notifications against a notification server on the session bus (python3-dbusmock, which
// logs every call to $VL_NOTIFY_LOG). Cases that need another server, or none, run in a child
// process on a private bus of its own.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shell/native/notify.hpp"
#include "support/bus_name.hpp"

using namespace vl::shell::native;
using vl::test::name_has_owner;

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

int run_child(const std::string& mode) {
  const std::string command = "VL_NATIVE_CHILD=" + mode + " dbus-run-session -- /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=Child.Run 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const vl::platform::AppHandle app(nullptr);

}  // namespace

TEST(Child, Run) {
  const char* mode = std::getenv("VL_NATIVE_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as a child of the cases below";

  if (std::string(mode) == "no-server") {
    ASSERT_FALSE(name_has_owner("org.freedesktop.Notifications"));
    auto shown = notify_user(app, "Title", "Body");
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();
  } else if (std::string(mode) == "plain-server") {
    const std::string log = std::string(std::getenv("VL_SESSION_TMP")) + "/plain-notify.log";
    const std::string start = "/usr/bin/python3 -m dbusmock --template notification_daemon -p '{\"capabilities\": "
                              "\"body\"}' -l " + log + " >/dev/null 2>&1 & echo $!";
    FILE* p = popen(start.c_str(), "r");
    int server = 0;
    ASSERT_EQ(fscanf(p, "%d", &server), 1);
    pclose(p);
    for (int i = 0; i < 1200 && !name_has_owner("org.freedesktop.Notifications"); ++i)  // 30 s at most
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(notify_user(app, "Plain", "a < b & c"));
    EXPECT_NE(read_file(log).find(logged("Plain", "a < b & c")), std::string::npos) << read_file(log);
    kill(server, SIGTERM);
  }
}

TEST(Notify, CleanedTextsArriveAndBodyMarkupIsEscaped) {
  const std::string log_path = std::getenv("VL_NOTIFY_LOG");
  ASSERT_TRUE(notify_user(app, "\t Meeting <ready>\r\n", "Notes: a < b & c\r\nsecond line \u00a0"));
  const std::string log = read_file(log_path);
  EXPECT_EQ(count_notify_calls(log), 1u) << log;
  // The server reads markup in the body only.
  EXPECT_NE(log.find(logged("Meeting <ready>", "Notes: a &lt; b &amp; c\nsecond line")), std::string::npos) << log;

  ASSERT_TRUE(notify_user(app, "Only a title", "\x01\x02"));
  EXPECT_NE(read_file(log_path).find(logged("Only a title", "")), std::string::npos);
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
  EXPECT_EQ(count_notify_calls(read_file(log_path)), before);
}

TEST(Notify, ServerReadingPlainTextGetsTheTextAsItIs) { EXPECT_EQ(run_child("plain-server"), 0); }

TEST(Notify, NoServerIsAFailureText) { EXPECT_EQ(run_child("no-server"), 0); }
