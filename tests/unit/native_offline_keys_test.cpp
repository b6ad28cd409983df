/*
 * Tests per-profile offline keys kept in an EntryStore keyring. A key lives under "offline-key:"
 * followed by a 32-character lowercase hexadecimal profile id. A comma-separated
 * "offline-key-index" entry lists the ids that have keys. FakeStore keeps entries in a map, logs
 * every set and remove in call order, and fails chosen names, so tests check the writes as well as
 * the result. FixedRandom yields 0xff bytes or fails. offline_key_get returns a stored key
 * unchanged; otherwise it generates a key, stores it, then indexes it. destroy and destroy_all
 * remove keys and rewrite or delete the index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shell/native/offline_keys.hpp"

using namespace vl::shell::native;

namespace {

// Three valid profile ids, each 32 lowercase hexadecimal characters.
const std::string A(32, 'a'), B = std::string(31, 'b') + "0", C = "0123456789abcdef0123456789abcdef";

// An in-memory keyring with a log of writes and failures to order.
struct FakeStore : EntryStore {
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> entries;
  std::vector<std::string> writes;                    // "set NAME", "remove NAME"
  // Maps an entry name to the error message returned when that operation reaches that name; set
  // and remove log the attempt before failing.
  std::map<std::string, std::string, std::less<>> fail_get, fail_set, fail_remove;
  // Counts get calls, so a test can show that a refused id reads nothing.
  int reads = 0;

  vl::Result<std::optional<std::string>> get(std::string_view name) override {
    ++reads;
    if (auto f = fail_get.find(name); f != fail_get.end()) return vl::fail(f->second);
    auto it = entries.find(name);
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  vl::Status set(std::string_view name, std::string_view value) override {
    writes.push_back("set " + std::string(name));
    if (auto f = fail_set.find(name); f != fail_set.end()) return vl::fail(f->second);
    entries[std::string(name)] = value;
    return {};
  }
  vl::Status remove(std::string_view name) override {
    writes.push_back("remove " + std::string(name));
    if (auto f = fail_remove.find(name); f != fail_remove.end()) return vl::fail(f->second);
    if (auto it = entries.find(name); it != entries.end()) entries.erase(it);
    return {};
  }
  vl::Result<std::vector<std::string>> names() override {
    std::vector<std::string> out;
    // Names come out in map order, that is sorted.
    for (auto& [k, v] : entries) out.push_back(k);
    return out;
  }
};

struct FixedRandom : RandomSource {
  bool broken = false;
  vl::Status fill(std::span<std::uint8_t> buffer) override {
    if (broken) return vl::fail("no entropy");
    std::ranges::fill(buffer, 0xff);
    return {};
  }
};

std::string key_of(const std::string& id) { return "offline-key:" + id; }

}  // namespace

TEST(ProfileId, Rules) {
  struct Case {
    std::string id;
    bool valid;
  };
  // An id must be exactly 32 characters from 0-9 and a-f. 30 'a' plus "é" is 32 bytes but refused,
  // as are uppercase letters, 'g', a space and a trailing NUL.
  for (const auto& [id, valid] : {Case{A, true}, Case{C, true}, Case{std::string(31, 'a'), false},
                                  Case{std::string(33, 'a'), false}, Case{"0123456789ABCDEF0123456789abcdef", false},
                                  Case{std::string(31, 'a') + "g", false}, Case{std::string(30, 'a') + "é", false},
                                  Case{std::string(31, 'a') + " ", false}, Case{"", false},
                                  Case{std::string(31, 'a') + std::string(1, '\0'), false}}) {
    EXPECT_EQ(is_valid_profile_id(id), valid) << id;
  }
}

TEST(OfflineKeyIndex, SplitKeepsValidIdsInOrder) {
  struct Case {
    std::string text;
    OfflineKeyIndex ids;
  };
  for (const auto& [text, ids] : {
           Case{"", {}},
           Case{A, {A}},
           Case{A + "," + B, {A, B}},
           Case{"," + A + ",,nope," + B + ",", {A, B}},
           Case{" " + A + "," + B, {B}},  // pieces are not trimmed
           Case{A + "," + A, {A, A}},    // duplicates kept as stored
           Case{A + ";" + B, {}},
       }) {
    // Splitting on commas drops empty pieces and invalid ids, keeps order and duplicates, and does
    // not trim. With ';' the whole text is one invalid piece, so nothing is kept.
    EXPECT_EQ(split_offline_key_index(text), ids) << text;
  }
  EXPECT_TRUE(offline_key_index_contains({A, B}, B));
  // The comparison is exact: 31 'a' followed by 'A' is not A.
  EXPECT_FALSE(offline_key_index_contains({A}, std::string(31, 'a') + "A"));
}

TEST(OfflineKeyIndex, WriteJoinsOrDeletes) {
  FakeStore store;
  ASSERT_TRUE(write_offline_key_index(store, {A, B}));
  EXPECT_EQ(store.entries["offline-key-index"], A + "," + B);
  ASSERT_TRUE(write_offline_key_index(store, {}));
  // Writing an empty index deletes the entry rather than storing an empty string.
  EXPECT_FALSE(store.entries.contains("offline-key-index"));
}

TEST(OfflineKeyGet, MakesStoresAndIndexesOnce) {
  FakeStore store;
  FixedRandom random;
  store.entries["offline-key-index"] = C;
  auto key = offline_key_get(store, random, A);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, std::string(42, '/') + "8=");  // 32 bytes 0xff, standard alphabet, padded
  EXPECT_EQ(store.entries[key_of(A)], *key);
  // The new id is appended after the existing C.
  EXPECT_EQ(store.entries["offline-key-index"], C + "," + A);

  store.writes.clear();
  auto again = offline_key_get(store, random, A);
  EXPECT_EQ(again, key);
  // The second call finds the stored key and writes nothing.
  EXPECT_TRUE(store.writes.empty());
}

TEST(OfflineKeyGet, StoredValueIsAnsweredUnchangedWithoutTouchingTheIndex) {
  FakeStore store;
  FixedRandom random;
  store.entries[key_of(A)] = "not base64 at all";
  // Any read of the index would fail this call, so a stored key must be answered before the index
  // is consulted.
  store.fail_get["offline-key-index"] = "must not be read";
  EXPECT_EQ(offline_key_get(store, random, A), "not base64 at all");
}

TEST(OfflineKeyGet, Failures) {
  FixedRandom random;
  {
    FakeStore store;
    // The id is checked before any store access: no reads and no writes.
    EXPECT_EQ(offline_key_get(store, random, "0123456789ABCDEF0123456789abcdef").error(), "invalid profile id");
    EXPECT_EQ(store.reads, 0);
    EXPECT_TRUE(store.writes.empty());
  }
  {
    FakeStore store;
    FixedRandom broken;
    broken.broken = true;
    // A randomness failure is reported with this fixed message, not the source's own text, and
    // nothing is written.
    EXPECT_EQ(offline_key_get(store, broken, A).error(), "system randomness unavailable");
    EXPECT_TRUE(store.writes.empty());
  }
  {
    FakeStore store;
    store.fail_get[key_of(A)] = "the keyring is locked";
    // A failing read is passed through, and nothing is generated or written.
    EXPECT_EQ(offline_key_get(store, random, A).error(), "the keyring is locked");
    EXPECT_TRUE(store.writes.empty());
  }
  {
    FakeStore store;
    store.fail_set[key_of(A)] = "refused";
    EXPECT_EQ(offline_key_get(store, random, A).error(), "refused");
    // The key is written first; when that fails, the index is never written.
    EXPECT_EQ(store.writes, std::vector<std::string>{"set " + key_of(A)}) << "the index is not touched";
  }
  {
    // The key stays stored although the index could not record it.
    FakeStore store;
    store.fail_set["offline-key-index"] = "index refused";
    EXPECT_EQ(offline_key_get(store, random, A).error(), "index refused");
    EXPECT_TRUE(store.entries.contains(key_of(A)));
  }
}

TEST(OfflineKeyDestroy, DeletesKeyAndRewritesIndex) {
  FakeStore store;
  store.entries[key_of(A)] = "ka";
  store.entries[key_of(B)] = "kb";
  // The index lists A twice plus an invalid piece.
  store.entries["offline-key-index"] = A + ",junk," + B + "," + A;
  ASSERT_TRUE(offline_key_destroy(store, A));
  EXPECT_FALSE(store.entries.contains(key_of(A)));
  // Rewriting the index drops both copies of A and the invalid piece, leaving only B.
  EXPECT_EQ(store.entries["offline-key-index"], B);

  // An id with neither key nor index entry is destroyed without error, and the index is left as it
  // was.
  ASSERT_TRUE(offline_key_destroy(store, C)) << "no key and not indexed";
  EXPECT_EQ(store.entries["offline-key-index"], B);
  ASSERT_TRUE(offline_key_destroy(store, B));
  EXPECT_FALSE(store.entries.contains("offline-key-index")) << "an empty index is deleted";

  EXPECT_EQ(offline_key_destroy(store, "x").error(), "invalid profile id");
  store.fail_remove[key_of(C)] = "denied";
  // A failing key removal is passed through as the error.
  EXPECT_EQ(offline_key_destroy(store, C).error(), "denied");
}

TEST(OfflineKeyDestroyAll, DeletesIndexedAndLostKeys) {
  FakeStore store;
  store.entries[key_of(A)] = "ka";
  store.entries[key_of(B)] = "kb";
  // C has a key but is missing from the index, and must still be deleted.
  store.entries[key_of(C)] = "lost by the index";
  // An entry with the key prefix but an invalid id is not a profile key and is kept.
  store.entries["offline-key:not-a-profile"] = "kept";
  store.entries["offline-key-index"] = A + "," + B;
  ASSERT_TRUE(offline_key_destroy_all(store));
  // Only the non-profile entry remains, so the index is deleted too.
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_TRUE(store.entries.contains("offline-key:not-a-profile"));
}

TEST(OfflineKeyDestroyAll, NothingStoredSucceeds) {
  FakeStore store;
  EXPECT_TRUE(offline_key_destroy_all(store));
  EXPECT_TRUE(store.entries.empty());
}

TEST(OfflineKeyDestroyAll, StopsAtTheFirstFailingDelete) {
  FakeStore store;
  for (auto& id : {A, B, C}) store.entries[key_of(id)] = "k";
  store.entries["offline-key-index"] = A + "," + B + "," + C;
  store.fail_remove[key_of(B)] = "item is locked";
  EXPECT_EQ(offline_key_destroy_all(store).error(), "item is locked");
  // A was removed before B's removal failed; C was never reached, and the index still exists.
  EXPECT_FALSE(store.entries.contains(key_of(A)));
  EXPECT_TRUE(store.entries.contains(key_of(C)));
  EXPECT_TRUE(store.entries.contains("offline-key-index"));
}

TEST(OfflineKeyDestroyAll, IndexReadFailureDeletesNothing) {
  FakeStore store;
  store.entries[key_of(A)] = "k";
  store.fail_get["offline-key-index"] = "no bus";
  EXPECT_EQ(offline_key_destroy_all(store).error(), "no bus");
  // A failure reading the index stops before any removal.
  EXPECT_TRUE(store.writes.empty());
}

TEST(OfflineKeyDestroyAll, ReportsKeysThatSurviveTheirDelete) {
  // A store whose deletes report success but keep the entry.
  struct StickyStore : FakeStore {
    vl::Status remove(std::string_view name) override {
      writes.push_back("remove " + std::string(name));
      return {};
    }
  } store;
  store.entries[key_of(A)] = "k";
  // A reported success is not enough: a key still present after its removal makes the whole call
  // fail.
  EXPECT_FALSE(offline_key_destroy_all(store));
}
