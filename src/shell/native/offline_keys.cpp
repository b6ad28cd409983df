/*
 * Keeps one random key per profile in an EntryStore, under the prefix followed by the profile id,
 * plus a comma-joined index entry naming the profiles that have keys. offline_key_get returns a
 * stored key, or makes, stores and then indexes a new one. offline_key_destroy removes one key and
 * rewrites the index. offline_key_destroy_all works from the index, then sweeps the store's names
 * for keys the index missed, and finally checks that none remain.
 */
#include "shell/native/offline_keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "shell/native/base64.hpp"

namespace vl::shell::native {
namespace {

constexpr std::string_view INVALID_PROFILE_ID = "invalid profile id";

std::string key_entry_name(std::string_view id) { return std::string(OFFLINE_KEY_PREFIX) + std::string(id); }

// Profile ids of the service's key entries, whether indexed or not.
Result<std::vector<std::string>> stored_key_ids(EntryStore& store) {
  auto names = store.names();
  if (!names) return fail(names.error());
  std::vector<std::string> ids;
  for (const auto& name : *names) {
    if (!name.starts_with(OFFLINE_KEY_PREFIX)) continue;
    std::string_view id = std::string_view(name).substr(OFFLINE_KEY_PREFIX.size());
    // Names with the prefix but an invalid id are skipped, and a repeated id is listed once.
    if (is_valid_profile_id(id) && std::ranges::find(ids, id) == ids.end()) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace

// Upper-case hex digits are refused, so two ids name the same key only when their bytes are equal.
bool is_valid_profile_id(std::string_view id) {
  return id.size() == 32 &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

OfflineKeyIndex split_offline_key_index(std::string_view text) {
  OfflineKeyIndex ids;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // The last piece runs to the end of the text. "a,,b" gives the pieces "a", "" and "b", and the
    // validity check drops all three since none has 32 hex characters.
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (is_valid_profile_id(piece)) ids.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

bool offline_key_index_contains(const OfflineKeyIndex& index, std::string_view id) {
  return std::ranges::find(index, id) != index.end();
}

Result<OfflineKeyIndex> read_offline_key_index(EntryStore& store) {
  auto text = store.get(OFFLINE_KEY_INDEX_ENTRY);
  if (!text) return fail(text.error());
  // An absent index entry means an empty index, not an error.
  if (!*text) return OfflineKeyIndex{};
  return split_offline_key_index(**text);
}

Status write_offline_key_index(EntryStore& store, const OfflineKeyIndex& index) {
  // Deleting the entry rather than writing "" leaves a store with no keys free of the index entry.
  if (index.empty()) return store.remove(OFFLINE_KEY_INDEX_ENTRY);
  std::string text;
  for (const auto& id : index) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return store.set(OFFLINE_KEY_INDEX_ENTRY, text);
}

Result<std::string> offline_key_get(EntryStore& store, RandomSource& random, std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return fail(std::string(INVALID_PROFILE_ID));
  const std::string name = key_entry_name(profile_id);

  auto stored = store.get(name);
  if (!stored) return fail(stored.error());
  // An existing key is returned without looking at the index, so a key whose indexing failed
  // earlier stays unindexed until destroy_all sweeps it.
  if (*stored) return std::move(**stored);

  std::array<std::uint8_t, 32> bytes{};
  // 32 bytes encode to 44 base64 characters, the last being one '=' pad.
  if (!random.fill(bytes)) return fail("system randomness unavailable");
  std::string key = base64_standard(bytes);
  // The raw bytes are wiped once encoded; only the base64 text is kept.
  sodium_memzero(bytes.data(), bytes.size());

  // If storing fails, nothing is indexed and no key is returned. If indexing fails after this
  // step, the key stays stored but the call fails, and the next call returns that stored key.
  if (auto set = store.set(name, key); !set) return fail(set.error());
  auto index = read_offline_key_index(store);
  if (!index) return fail(index.error());
  // Appending only when the id is absent keeps each id once in the index.
  if (!offline_key_index_contains(*index, profile_id)) {
    index->emplace_back(profile_id);
    if (auto written = write_offline_key_index(store, *index); !written) return fail(written.error());
  }
  return key;
}

Status offline_key_destroy(EntryStore& store, std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return fail(std::string(INVALID_PROFILE_ID));
  // The key is removed first; if that fails, the index is left untouched.
  if (auto removed = store.remove(key_entry_name(profile_id)); !removed) return removed;
  auto index = read_offline_key_index(store);
  if (!index) return fail(index.error());
  // std::erase removes every copy of the id.
  std::erase(*index, profile_id);
  // Written back even when unchanged: this also drops pieces the read filtered out.
  return write_offline_key_index(store, *index);
}

Status offline_key_destroy_all(EntryStore& store) {
  auto index = read_offline_key_index(store);
  if (!index) return fail(index.error());
  // The first failed removal ends the call, leaving later keys and the index in place.
  for (const auto& id : *index)
    if (auto removed = store.remove(key_entry_name(id)); !removed) return removed;

  // Keys whose id the index lost (a failed index write after the key was stored).
  auto lost = stored_key_ids(store);
  if (!lost) return fail(lost.error());
  for (const auto& id : *lost)
    if (auto removed = store.remove(key_entry_name(id)); !removed) return removed;

  // The index is removed only after every listed and swept key is gone.
  if (auto removed = store.remove(OFFLINE_KEY_INDEX_ENTRY); !removed) return removed;

  auto left = stored_key_ids(store);
  if (!left) return fail(left.error());
  // Listing the names again confirms the removals took effect rather than trusting each remove's
  // success.
  if (!left->empty()) return fail("offline keys are still in the keyring after deleting them");
  return {};
}

}  // namespace vl::shell::native
