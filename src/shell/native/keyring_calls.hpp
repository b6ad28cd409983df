#pragma once
// The offline-key commands' keyring work, off the main thread. Calls run one at a time, in the
// order they were made, so the index's read, change and write need no lock of their own and a
// page's calls take effect in its order. Each call answers within KEYRING_TIMEOUT of being made:
// a Secret Service that has not answered by then is waited for no longer (its requests are
// cancelled) and the call fails with KEYRING_TIMEOUT_TEXT; a call whose time ran out while it was
// queued fails the same way without starting.
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/native/entry_store.hpp"

namespace vl::shell::native {

inline constexpr std::chrono::seconds KEYRING_TIMEOUT{10};
inline constexpr std::string_view KEYRING_TIMEOUT_TEXT = "the keyring did not answer within 10 s";

// Queues work against the keyring (shell/native/keyring_store.hpp) now, to run on the blocking
// pool after the calls queued before it; the returned awaitable gives its result. The bound runs
// from this call. For T = std::string and void.
template <class T>
asio::awaitable<Result<T>> with_keyring(std::function<Result<T>(EntryStore&)> work);

}  // namespace vl::shell::native
