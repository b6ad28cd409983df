// The keyring when it cannot serve: no "login" collection in a fresh Secret Service, and no
// session bus at the first keyring operation of a process. Each case runs in a child process of
// its own (the connection to the Secret Service is made once per process).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "shell/native/keyring_store.hpp"
#include "shell/native/offline_keys.hpp"

using namespace vl::shell::native;

namespace {

const std::string A(32, 'a');

int run_child(const std::string& mode, const std::string& prefix) {
  const std::string command = "VL_NATIVE_CHILD=" + mode + " " + prefix + " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=Child.Run 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    // The bus is back, but the process keeps its first answer.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_EQ(offline_key_get(store, system_random(), A).error(), KEYRING_NO_DEFAULT_STORE);
    EXPECT_EQ(offline_key_destroy(store, A).error(), KEYRING_NO_DEFAULT_STORE);
    EXPECT_EQ(offline_key_destroy_all(store).error(), KEYRING_NO_DEFAULT_STORE);
    EXPECT_EQ(store.set("x", "y").error(), KEYRING_NO_DEFAULT_STORE);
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

TEST(KeyringAbsent, NoBusAtFirstUseFailsForTheWholeProcess) { EXPECT_EQ(run_child("no-bus", ""), 0); }
