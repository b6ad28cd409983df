#pragma once
// Entries of service "velmora-desktop" in the desktop's keyring (the Secret Service on the
// session bus). Each entry is one item of the "default" collection with exactly the attributes
// "service" and "username" (the entry's name), labelled "keyring:<name>@velmora-desktop", its
// value stored as "text/plain". Never logs values.
#include <string_view>

#include "shell/native/entry_store.hpp"

namespace vl::shell::native {

inline constexpr std::string_view KEYRING_SERVICE = "velmora-desktop";

// Failure of a keyring operation that could not reach the Secret Service (the next one tries
// again).
inline constexpr std::string_view KEYRING_NO_DEFAULT_STORE =
    "No default store has been set, so cannot search or create entries";

Result<std::optional<std::string>> keyring_store_get(std::string_view name);
Status keyring_store_set(std::string_view name, std::string_view value);
Status keyring_store_delete(std::string_view name);
// Names (the "username" attribute) of every item of the service, in any collection.
Result<std::vector<std::string>> keyring_store_names();

// Stateless: one instance serves every call.
class KeyringStore final : public EntryStore {
 public:
  Result<std::optional<std::string>> get(std::string_view name) override { return keyring_store_get(name); }
  Status set(std::string_view name, std::string_view value) override { return keyring_store_set(name, value); }
  Status remove(std::string_view name) override { return keyring_store_delete(name); }
  Result<std::vector<std::string>> names() override { return keyring_store_names(); }
};

}  // namespace vl::shell::native
