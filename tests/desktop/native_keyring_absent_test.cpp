// The keyring when it cannot serve: no "login" collection in a fresh Secret Service, no session
// bus, no Secret Service yet at the first keyring operation of a process, one that never
// answers, or one that offers only the plain (unencrypted) session. Each case runs in a child process of its own (a connection to the Secret Service, once
// made, is kept).
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "lib/commands.hpp"
#include "shell/native/keyring_store.hpp"
#include "shell/native/offline_keys.hpp"
#include "support/bus_name.hpp"
#include "support/loop_ticker.hpp"
#include "support/mute_service.hpp"
#include "support/page_driver.hpp"
#include "support/plain_secret_service.hpp"
#include "support/wait_factor.hpp"

using namespace vl::shell::native;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string A(32, 'a');

int run_child(const std::string& mode, const std::string& prefix) {
  const std::string command = "VL_NATIVE_CHILD=" + mode + " " + prefix + " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=Child.Run 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_for_name(const char* name) {
  for (int i = 0; i < 200; ++i) {
    if (vl::test::name_has_owner(name)) return true;
    g_usleep(50 * 1000);
  }
  return false;
}

// A command call as the page makes it, through the program's dispatcher and bodies: its answer
// and when it came.
class Call {
 public:
  Call(const std::string& command, nlohmann::json args) : start_(Clock::now()) {
    auto promise = std::make_shared<std::promise<Answered>>();
    answered_ = promise->get_future();
    vl::platform::CommandCall call{command, std::move(args), false, "main", "https://app.velmora.example/",
                                   vl::platform::Responder([promise](vl::platform::Responder::Answer a) {
                                     promise->set_value({std::move(a), Clock::now()});
                                   })};
    EXPECT_TRUE(vl::dispatch_command(vl::platform::AppHandle(nullptr), call)) << command;
  }
  bool done() const { return answered_.wait_for(0s) == std::future_status::ready; }
  // The answer, once done(): a failure text, or "=" and the JSON answered.
  std::string answer() {
    const auto& a = answered_.get().answer;
    return a ? "=" + a->dump() : a.error();
  }
  long ms() {
    const auto took = answered_.get().at - start_;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }

 private:
  struct Answered {
    vl::platform::Responder::Answer answer;
    Clock::time_point at;
  };
  Clock::time_point start_;
  std::shared_future<Answered> answered_;
};

// A key is made, read back the same, and removed again.
void expect_keys_work(KeyringStore& store) {
  auto key = offline_key_get(store, system_random(), A);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(offline_key_get(store, system_random(), A), key);
  EXPECT_TRUE(offline_key_destroy_all(store));
}

}  // namespace

TEST(Child, Run) {
  const char* mode = std::getenv("VL_NATIVE_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as a child of the cases below";
  KeyringStore store;

  if (std::string(mode) == "no-collection") {
    auto made = offline_key_get(store, system_random(), A);
    ASSERT_FALSE(made);
    // The daemon names a "login" collection that it has not made: as good as locked.
    EXPECT_EQ(made.error(), "the keyring is locked");
    auto key = store.get("offline-key:" + A);
    ASSERT_TRUE(key);
    EXPECT_FALSE(*key) << "nothing was stored";
    EXPECT_TRUE(offline_key_destroy_all(store));
  } else if (std::string(mode) == "no-bus") {
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(offline_key_get(store, system_random(), A).error(), KEYRING_NO_DEFAULT_STORE);
    EXPECT_EQ(store.set("x", "y").error(), KEYRING_NO_DEFAULT_STORE);
    // The bus is back: the next call connects.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    expect_keys_work(store);
  } else if (std::string(mode) == "mute-service") {
    {
      vl::test::MuteService service("org.freedesktop.secrets");
      ASSERT_TRUE(service.owns());
      vl::test::LoopTicker ticker(100ms);
      // Two calls at once: the second waits for the first, yet both answer within the bound of
      // their own call.
      Call get("offline_key_get", {{"profileId", A}});
      Call destroy_all("offline_key_destroy_all", nlohmann::json::object());
      ASSERT_TRUE(vl::test::pump_until([&] { return get.done() && destroy_all.done(); }, 40s));
      for (Call* call : {&get, &destroy_all}) {
        EXPECT_EQ(call->answer(), "the keyring did not answer within 10 s");
        EXPECT_GE(call->ms(), 9900);
        EXPECT_LT(call->ms(), 15000);
      }
      EXPECT_GE(service.calls(), 1);
      EXPECT_LT(ticker.longest_gap_ms(), 1000 * vl::test::wait_factor()) << "ms between two runs of a 100 ms timer";
    }
    // The service is gone and a keyring daemon serves in its place: nothing of the calls that
    // timed out stands in the way.
    ASSERT_EQ(std::system("printf %s pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"), 0);
    ASSERT_TRUE(wait_for_name("org.freedesktop.secrets"));
    Call made("offline_key_get", {{"profileId", A}});
    ASSERT_TRUE(vl::test::pump_until([&] { return made.done(); }, 40s));
    EXPECT_EQ(made.answer().size(), 47u) << made.answer();  // "=" and the key in quotes
    Call removed("offline_key_destroy_all", nlohmann::json::object());
    ASSERT_TRUE(vl::test::pump_until([&] { return removed.done(); }, 40s));
    EXPECT_EQ(removed.answer(), "=null");
  } else if (std::string(mode) == "plain-session-only") {
    {
      vl::test::PlainSecretService service;
      ASSERT_TRUE(service.owns());
      Call get("offline_key_get", {{"profileId", A}});
      ASSERT_TRUE(vl::test::pump_until([&] { return get.done(); }, 40s));
      EXPECT_EQ(get.answer(), KEYRING_NO_DEFAULT_STORE);
      EXPECT_EQ(store.set("x", "y").error(), KEYRING_NO_DEFAULT_STORE);
      // The encrypted session was asked for, and after the plain one nothing else was: no
      // secret, no search, no item.
      const auto calls = service.calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(),
                          "org.freedesktop.Secret.Service.OpenSession dh-ietf1024-sha256-aes128-cbc-pkcs7"),
                calls.end());
      for (const auto& call : calls)
        EXPECT_TRUE(call.starts_with("org.freedesktop.Secret.Service.OpenSession ") ||
                    call == "org.freedesktop.DBus.Properties.GetAll" ||
                    call == "org.freedesktop.Secret.Session.Close")
            << call;
    }
    // A Secret Service with the encrypted session takes its place: the plain one was not kept.
    ASSERT_EQ(std::system("printf %s pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"), 0);
    ASSERT_TRUE(wait_for_name("org.freedesktop.secrets"));
    expect_keys_work(store);
  } else if (std::string(mode) == "late-service") {
    EXPECT_EQ(offline_key_get(store, system_random(), A).error(), KEYRING_NO_DEFAULT_STORE);
    // The keyring daemon comes up on the same bus after the first call, as at login.
    ASSERT_EQ(std::system("printf %s pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"), 0);
    ASSERT_TRUE(wait_for_name("org.freedesktop.secrets"));
    expect_keys_work(store);
  }
}

TEST(KeyringAbsent, NoDefaultCollectionStoresNothing) {
  // A private bus (and runtime directory, where a running keyring daemon would be found) whose
  // Secret Service starts on demand with no collection at all.
  char runtime[] = "/tmp/vl-runtime.XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  EXPECT_EQ(run_child("no-collection", std::string("XDG_RUNTIME_DIR=") + runtime + " dbus-run-session --"), 0);
  std::system((std::string("rm -rf ") + runtime).c_str());
}

TEST(KeyringAbsent, NoBusFailsOnlyUntilTheBusIsThere) { EXPECT_EQ(run_child("no-bus", ""), 0); }

// Runs the child on a private bus that starts nothing on demand, with a runtime and data
// directory of its own for the keyring daemon that the child starts there.
void run_child_with_own_keyring(const std::string& mode) {
  char scratch[] = "/tmp/vl-own-keyring.XXXXXX";
  ASSERT_TRUE(mkdtemp(scratch));
  const std::string dir = scratch;
  std::system(("mkdir -m 700 " + dir + "/run && mkdir " + dir + "/data").c_str());
  const std::string prefix = "env -u GNOME_KEYRING_CONTROL XDG_RUNTIME_DIR=" + dir + "/run XDG_DATA_HOME=" + dir +
                             "/data dbus-run-session --config-file=" VL_SOURCE_DIR
                             "/tests/support/bus_without_activation.conf --";
  EXPECT_EQ(run_child(mode, prefix), 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST(KeyringAbsent, ASecretServiceStartedLaterServesTheNextCall) { run_child_with_own_keyring("late-service"); }

TEST(KeyringAbsent, ASecretServiceThatNeverAnswersTimesOutOffTheMainThread) {
  run_child_with_own_keyring("mute-service");
}

TEST(KeyringAbsent, ASecretServiceWithoutTheEncryptedSessionStoresNothing) {
  run_child_with_own_keyring("plain-session-only");
}
