#pragma once
// Entries of service "velmora-desktop" in the desktop's keyring (the Secret Service on the
// session bus). Each entry is one item of the "default" collection with exactly the attributes
// "service" and "username" (the entry's name), labelled "keyring:<name>@velmora-desktop", its
// value stored as "text/plain". Never logs values. Each operation waits for the Secret Service
// (on the calling thread) until it answers or the given cancellable is cancelled.
#include <gio/gio.h>

#include <string_view>

#include "shell/native/entry_store.hpp"

namespace vl::shell::native {

inline constexpr std::string_view KEYRING_SERVICE = "velmora-desktop";

// Failure of a keyring operation that could not reach the Secret Service (the next one tries
// again).
inline constexpr std::string_view KEYRING_NO_DEFAULT_STORE =
    "No default store has been set, so cannot search or create entries";

Result<std::optional<std::string>> keyring_store_get(std::string_view name, GCancellable* cancellable);
Status keyring_store_set(std::string_view name, std::string_view value, GCancellable* cancellable);
Status keyring_store_delete(std::string_view name, GCancellable* cancellable);
// Names (the "username" attribute) of every item of the service, in any collection.
Result<std::vector<std::string>> keyring_store_names(GCancellable* cancellable);

// Keeps no state of its own. Its operations end early once `cancellable` (borrowed; none: never)
// is cancelled.
class KeyringStore final : public EntryStore {
 public:
  explicit KeyringStore(GCancellable* cancellable = nullptr) : cancellable_(cancellable) {}
  Result<std::optional<std::string>> get(std::string_view name) override {
    return keyring_store_get(name, cancellable_);
  }
  Status set(std::string_view name, std::string_view value) override {
    return keyring_store_set(name, value, cancellable_);
  }
  Status remove(std::string_view name) override { return keyring_store_delete(name, cancellable_); }
  Result<std::vector<std::string>> names() override { return keyring_store_names(cancellable_); }

 private:
  GCancellable* cancellable_;
};

}  // namespace vl::shell::native
