// Offline keys against the session's real Secret Service (gnome-keyring, unlocked "login"
// collection); items are inspected with secret-tool as another client would see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/native/keyring_store.hpp"
#include "shell/native/offline_keys.hpp"

using namespace vl::shell::native;

namespace {

const std::string A = "0123456789abcdef0123456789abcdef", B(32, 'b'), C(32, 'c');

// Returns the command's standard output exactly as written; standard error is included only where
// the command redirects it.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// Everything secret-tool shows of the service's items, attributes included.
std::string items_of_service() { return run("secret-tool search --all --unlock service velmora-desktop 2>&1"); }

// Looks an item up by its service and username attributes; standard error is dropped, so a missing
// item gives "".
std::string secret_of(const std::string& name) {
  return run("secret-tool lookup service velmora-desktop username '" + name + "' 2>/dev/null");
}

void lock_login(bool locked) {
  // Locks the "login" collection through the Secret Service's own Lock call.
  if (locked)
    run("busctl --user call org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service Lock ao 1 "
        "/org/freedesktop/secrets/collection/login");
  else  // the daemon's own unlock call, which takes the password without a prompt
    run(R"(/usr/bin/python3 -c '
import dbus
bus = dbus.SessionBus()
service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
_, session = dbus.Interface(service, "org.freedesktop.Secret.Service").OpenSession("plain", dbus.String("", variant_level=1))
dbus.Interface(service, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface").UnlockWithMasterPassword(
    "/org/freedesktop/secrets/collection/login", (session, b"", dbus.ByteArray(b"vl-test-pass"), "text/plain"))
' 2>&1)");
}

// SetUp removes every offline key, so each case starts from an empty service; if the keyring
// cannot do that, the case fails in SetUp.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(offline_key_destroy_all(store_)); }
  KeyringStore store_;
};

}  // namespace

TEST_F(Keyring, KeysAreStoredReadBackAndDestroyed) {
  auto key = offline_key_get(store_, system_random(), A);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), 44u);
  EXPECT_EQ(offline_key_get(store_, system_random(), A), key);
  // The key is stored under "offline-key:<id>", and the id is recorded in a separate
  // "offline-key-index" item.
  EXPECT_EQ(secret_of("offline-key:" + A), *key);
  EXPECT_EQ(secret_of("offline-key-index"), A);

  // The item as other clients see it: two attributes and the label, nothing else.
  const std::string items = items_of_service();
  EXPECT_NE(items.find("label = keyring:offline-key:" + A + "@velmora-desktop\n"), std::string::npos) << items;
  EXPECT_NE(items.find("label = keyring:offline-key-index@velmora-desktop\n"), std::string::npos) << items;
  EXPECT_NE(items.find("attribute.username = offline-key:" + A + "\n"), std::string::npos) << items;
  EXPECT_NE(items.find("attribute.service = velmora-desktop\n"), std::string::npos) << items;
  // Each of the two items carries service and username attributes, so 4 counted attributes means
  // neither item has any extra one.
  size_t attributes = 0;
  for (size_t at = 0; (at = items.find("attribute.", at)) != std::string::npos; ++at) ++attributes;
  EXPECT_EQ(attributes, 4u) << items;

  auto second = offline_key_get(store_, system_random(), B);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *key);
  // The index lists ids in the order they were added, joined by commas: A then B gives "A,B".
  EXPECT_EQ(secret_of("offline-key-index"), A + "," + B);

  ASSERT_TRUE(offline_key_destroy(store_, A));
  EXPECT_EQ(secret_of("offline-key:" + A), "");
  // Destroying A removes its item and drops A from the index, leaving "B".
  EXPECT_EQ(secret_of("offline-key-index"), B);
  ASSERT_TRUE(offline_key_destroy_all(store_));
  EXPECT_EQ(items_of_service(), "");
}

TEST_F(Keyring, ValuesWrittenByOthersAreReadAsTheyAre) {
  run("printf %s 'any text ☃' | secret-tool store --label=x service velmora-desktop username 'offline-key:" + A + "'");
  // A value of any length or text under a key's name is returned unchanged; it is not checked to
  // be 44 characters.
  EXPECT_EQ(offline_key_get(store_, system_random(), A), "any text ☃");
  EXPECT_EQ(secret_of("offline-key-index"), "") << "a present key does not repair the index";
}

TEST_F(Keyring, DestroyAllRemovesKeysTheIndexLost) {
  // destroy_all removes C's key even though C never entered the index, and it leaves items whose
  // names lack the offline-key prefix alone.
  ASSERT_TRUE(offline_key_get(store_, system_random(), A));
  run("printf k | secret-tool store --label=x service velmora-desktop username 'offline-key:" + C + "'");
  run("printf k | secret-tool store --label=x service velmora-desktop username 'not-ours'");
  ASSERT_TRUE(offline_key_destroy_all(store_));
  EXPECT_EQ(secret_of("offline-key:" + C), "");
  EXPECT_EQ(secret_of("not-ours"), "k");
  // The foreign item is removed by hand, because destroy_all leaves it in place.
  ASSERT_TRUE(store_.remove("not-ours"));
}

TEST_F(Keyring, LockedCollectionFailsAndLosesNothing) {
  auto key = offline_key_get(store_, system_random(), A);
  ASSERT_TRUE(key);
  // While the collection is locked, reads, creates and both destroys all fail.
  lock_login(true);

  auto read = offline_key_get(store_, system_random(), A);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the keyring is locked");
  auto made = offline_key_get(store_, system_random(), B);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the keyring is locked");
  EXPECT_FALSE(offline_key_destroy(store_, A));
  EXPECT_FALSE(offline_key_destroy_all(store_));

  lock_login(false);
  // After unlocking, A's key is unchanged, the index still lists only A, and no item was made for
  // B.
  EXPECT_EQ(offline_key_get(store_, system_random(), A), key) << "the key survived";
  EXPECT_EQ(secret_of("offline-key-index"), A);
  EXPECT_EQ(secret_of("offline-key:" + B), "");
}
