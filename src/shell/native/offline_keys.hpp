#pragma once
// One offline key per user profile, kept in the keyring, plus the index entry that lists the
// profiles owning a key so that all keys can be deleted at once. Keys are never logged.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/native/entry_store.hpp"
#include "shell/native/random_source.hpp"

namespace vl::shell::native {

inline constexpr std::string_view OFFLINE_KEY_PREFIX = "offline-key:";
inline constexpr std::string_view OFFLINE_KEY_INDEX_ENTRY = "offline-key-index";

// Profile ids in the order offline_key_get added them; stored joined with ",".
using OfflineKeyIndex = std::vector<std::string>;

// Exactly 32 characters, each 0-9 or a-f.
bool is_valid_profile_id(std::string_view id);

// The valid ids of a stored index text, in order; empty and invalid pieces are dropped.
OfflineKeyIndex split_offline_key_index(std::string_view text);
bool offline_key_index_contains(const OfflineKeyIndex& index, std::string_view id);
Result<OfflineKeyIndex> read_offline_key_index(EntryStore& store);
// An empty list deletes the index entry.
Status write_offline_key_index(EntryStore& store, const OfflineKeyIndex& index);

// The profile's key, made (32 random bytes, standard base64) and indexed on first request.
Result<std::string> offline_key_get(EntryStore& store, RandomSource& random, std::string_view profile_id);
Status offline_key_destroy(EntryStore& store, std::string_view profile_id);
// Deletes every key of the index, and keys of valid profile ids the index lost, then the index;
// succeeds only when no key is left.
Status offline_key_destroy_all(EntryStore& store);

}  // namespace vl::shell::native
