#pragma once
// A whole desktop sign-in, as the page and the browser do it: the listen, then the wait as a task
// on the async runtime, and a browser (a thread of its own) that comes back to the loopback port
// with a grant once the wait has opened the sign-in address.
#include <future>
#include <string>

#include "platform/result.hpp"
#include "shell/signin/callback_request.hpp"

namespace vl::test {

// The grant the browser brings back.
inline const std::string kSigninGrant(43, 'G');

// Starts the sign-in; its outcome, or the failure of the listen or the wait.
std::future<Result<shell::signin::SigninOutcome>> start_signin();

}  // namespace vl::test
