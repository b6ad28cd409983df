// The whole sign-in through the command handler: the address goes to the desktop's default
// handler for https, here a desktop entry in the session's XDG data directory whose program
// plays the browser with curl, and the callback resolves the page's call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "lib/commands.hpp"
#include "platform/command.hpp"
#include "shell/nav_policy/nav_policy.hpp"
#include "shell/signin/listener_slot.hpp"
#include "shell/signin/loopback_response.hpp"
#include "shell/signin/signin_wait.hpp"
#include "support/wait_factor.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vl::platform::CommandCall;
using vl::platform::Responder;

namespace {

// The request value placed in the authorize address; the opened address is checked to carry it
// unchanged.
const std::string kReq = "DesktopReq_0123456789-abcdefghijklmnopqrstu";  // 43 token characters
// The same value goes to the wait as its "state" argument and into the callback's query.
const std::string kState = "page-state-0123456789_abc";
// Returned by the callback's query and expected back as the reply's "grant".
const std::string kGrant = "Grant_0123456789-abcdefghijklmnopqrstuvwxyz";

// Reads the whole file as bytes; a file that does not exist yet reads as an empty string, which
// browser_status relies on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent directories first, so files can go under XDG directories that do not exist
// yet.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One dispatched command: the future resolves when the command's Responder answers, and handled
// records whether dispatch_command took the command at all.
struct Call {
  std::future<Responder::Answer> answer;
  bool handled = false;
};

// The sign-in bodies as the program wires them.
const vl::CommandBodies& bodies() {
  // Built once on first use; all three sign-in bodies come from the shell's signin code.
  static const vl::CommandBodies b = [] {
    vl::CommandBodies b;
    b.desktop_signin_listen = vl::shell::signin::desktop_signin_listen;
    b.desktop_signin_cancel = vl::shell::signin::desktop_signin_cancel;
    b.desktop_signin_wait = vl::shell::signin::desktop_signin_wait_reply;
    return b;
  }();
  return b;
}

Call dispatch(const std::string& command, nlohmann::json args) {
  // The promise is held by a shared pointer so that the Responder's callback, which owns a copy,
  // can set it after this function has returned.
  auto promise = std::make_shared<std::promise<Responder::Answer>>();
  Call c;
  c.answer = promise->get_future();
  CommandCall call{command, std::move(args), false, "main", "", Responder([promise](Responder::Answer a) {
                     promise->set_value(std::move(a));
                   })};
  c.handled = vl::dispatch_command(bodies(), vl::platform::AppHandle(nullptr), call);
  return c;
}

Responder::Answer get(Call& c) {
  // Waits at most 30 s scaled by the session's wait factor before reading the answer.
  EXPECT_EQ(c.answer.wait_for(vl::test::bound(30s)), std::future_status::ready);
  return c.answer.get();
}

// A browser for https: records the address it was given, then follows the callback address the
// test left for it (as the web application's redirect would) and keeps the status and page.
class RecordingBrowser : public ::testing::Test {
 protected:
  // Makes a shell script the session's default handler for https and http: the script, a desktop
  // entry pointing at it, and mimeapps.list naming that entry.
  void SetUp() override {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // Both directories come from the test session; without them the browser would be registered
    // nowhere the desktop looks.
    ASSERT_TRUE(data_home && config_home) << "runs inside the test session";
    dir = fs::path(data_home) / "signin-browser";
    fs::create_directories(dir);
    // The script writes its first argument to "opened", fetches the address stored in "callback"
    // with curl, and writes the page body and HTTP code. The code goes to "status.tmp" and is then
    // renamed to "status", so "status" only ever appears complete.
    write_file(dir / "browser.sh",
               "#!/bin/sh\n"
               "printf %s \"$1\" > '" + (dir / "opened").string() + "'\n"
               "curl -s -o '" + (dir / "page").string() + "' -w '%{http_code}' \"$(cat '" +
                   (dir / "callback").string() + "')\" > '" + (dir / "status.tmp").string() + "'\n"
               "mv '" + (dir / "status.tmp").string() + "' '" + (dir / "status").string() + "'\n");
    // The desktop entry runs the script directly, so it must be executable.
    fs::permissions(dir / "browser.sh", fs::perms::owner_all);
    write_file(fs::path(data_home) / "applications" / "vl-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (dir / "browser.sh").string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    write_file(fs::path(config_home) / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vl-test-browser.desktop\n"
               "x-scheme-handler/http=vl-test-browser.desktop\n");
  }

  // The browser's status text once it has finished, or "" after a while.
  std::string browser_status() {
    // Polls every 50 ms, up to 300 times the wait factor (15 s at factor 1).
    for (int i = 0; i < 300 * vl::test::wait_factor() && !fs::exists(dir / "status"); ++i) std::this_thread::sleep_for(50ms);
    return read_file(dir / "status");
  }

  fs::path dir;
};

}  // namespace

TEST_F(RecordingBrowser, SigninOpensTheDefaultBrowserAndResolvesWithTheGrant) {
  auto listen = dispatch("desktop_signin_listen", nlohmann::json::object());
  ASSERT_TRUE(listen.handled);
  auto port = get(listen);
  ASSERT_TRUE(port.has_value()) << port.error();
  ASSERT_TRUE(port->is_number_unsigned());
  // Written before the wait, because the script reads this file only when the desktop opens it.
  write_file(dir / "callback", "http://127.0.0.1:" + std::to_string(port->get<unsigned>()) +
                                   "/callback?state=" + kState + "&grant=" + kGrant);

  const std::string origin = std::string(vl::shell::nav_policy::APP_ORIGIN);
  // Written with the default port: the browser gets the normalised form.
  std::string given = origin + ":443/api/auth/sso/authorize?workspace=acme&desktop_req=" + kReq;
  auto wait = dispatch("desktop_signin_wait", {{"url", given}, {"state", kState}});
  ASSERT_TRUE(wait.handled);
  auto reply = get(wait);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The reply is compared as serialised JSON, so it must have exactly these keys and values, with
  // error null.
  EXPECT_EQ(reply->dump(), "{\"grant\":\"" + kGrant + "\",\"error\":null}");

  // A 200 status shows that the callback reached the listener and was answered with the sign-in
  // done page.
  EXPECT_EQ(browser_status(), "200");
  EXPECT_EQ(read_file(dir / "opened"), origin + "/api/auth/sso/authorize?workspace=acme&desktop_req=" + kReq);
  EXPECT_EQ(read_file(dir / "page"), vl::shell::signin::SIGNIN_DONE_PAGE);
}

TEST_F(RecordingBrowser, ArgumentsAreReadUrlFirstAndCancelAnswersNull) {
  // The url key is read before state, so a missing url is what the error names.
  auto no_url = dispatch("desktop_signin_wait", {{"state", kState}});
  auto r = get(no_url);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "invalid args `url` for command `desktop_signin_wait`: command desktop_signin_wait missing required key url");

  auto cancel = dispatch("desktop_signin_cancel", nlohmann::json::object());
  auto c = get(cancel);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->is_null());

  // After the cancel no listener is parked, and the address "x" is refused with "invalid url".
  auto nothing_parked = dispatch("desktop_signin_wait", {{"url", "x"}, {"state", kState}});
  EXPECT_EQ(get(nothing_parked).error(), "invalid url");
}
