// The keyring when it cannot serve: no "login" collection in a fresh Secret Service, no session
// bus, or no Secret Service yet at the first keyring operation of a process. Each case runs in a
// child process of its own (a connection to the Secret Service, once made, is kept).
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "shell/native/keyring_store.hpp"
#include "shell/native/offline_keys.hpp"
#include "support/bus_name.hpp"

using namespace vl::shell::native;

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

TEST(KeyringAbsent, ASecretServiceStartedLaterServesTheNextCall) {
  // A private bus that starts nothing on demand, and a runtime and data directory of its own for
  // the keyring daemon that the child starts there.
  char scratch[] = "/tmp/vl-late-keyring.XXXXXX";
  ASSERT_TRUE(mkdtemp(scratch));
  const std::string dir = scratch;
  std::system(("mkdir -m 700 " + dir + "/run && mkdir " + dir + "/data").c_str());
  const std::string prefix = "env -u GNOME_KEYRING_CONTROL XDG_RUNTIME_DIR=" + dir + "/run XDG_DATA_HOME=" + dir +
                             "/data dbus-run-session --config-file=" VL_SOURCE_DIR
                             "/tests/support/bus_without_activation.conf --";
  EXPECT_EQ(run_child("late-service", prefix), 0);
  std::system(("rm -rf " + dir).c_str());
}
