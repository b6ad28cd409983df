#pragma once
// The process-wide state that ties the three sign-in commands together: the slot holding at
// most one bound, not yet served loopback listener, and the notifier that tells a running
// sign-in wait to give up.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"
#include "shell/signin/cancel_notifier.hpp"

namespace vl::shell::signin {

using platform::OsError;
using platform::UniqueFd;

// The listener is an IPv4 TCP socket bound to 127.0.0.1, listening with the system's deepest
// queue, non-blocking, close-on-exec.
struct PendingSigninListener {
  std::mutex lock;
  std::optional<UniqueFd> listener;
};

// Both are constant-initialised: ready before anything runs.
extern PendingSigninListener PENDING_SIGNIN_LISTENER;
extern CancelNotifier SIGNIN_CANCEL;

// Binds a new listener on 127.0.0.1 (a port the system picks), parks it in the slot (closing one
// parked before) and answers its port.
Result<std::uint16_t> desktop_signin_listen();

// Closes a parked listener, then wakes every registered sign-in wait. Never fails.
void desktop_signin_cancel();

// Moves the parked listener to the caller, or fails with "no pending sign-in listener".
Result<UniqueFd> take_signin_listener();

// The port of a bound socket, or the system's error.
Result<std::uint16_t, OsError> local_port(int fd);

}  // namespace vl::shell::signin
