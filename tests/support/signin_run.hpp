#pragma once
// A whole desktop sign-in, as the page and the browser do it: the listen, then the wait as a task
// on the async runtime, and a browser (a thread of its own) that comes back to the loopback port
// with a grant once the wait has opened the sign-in address.
#include <cstdint>
#include <future>
#include <string>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"
#include "shell/signin/callback_request.hpp"

namespace vl::test {

// The page's side: the state and the sign-in address it hands to the wait.
inline const std::string kSigninState = "s0123456789-abcdefghij_XYZ";
inline const std::string kSigninReq = std::string(40, 'r') + "abc";  // 43 token characters
inline const std::string kSigninUrl =
    "https://app.velmora.example/api/v1/auth/oauth/google?desktop_req=" + kSigninReq;

// The grant the browser brings back.
inline const std::string kSigninGrant(43, 'G');

// Connects the socket to the loopback port, with a 10 s limit on each read; false when refused.
bool connect_loopback(const platform::UniqueFd& fd, std::uint16_t port);

// The browser's request to the loopback port: GET /callback?<query>, with a whole head.
std::string callback_request(std::uint16_t port, const std::string& query);

// The request that ends the sign-in with kSigninGrant.
std::string good_callback(std::uint16_t port);

// Starts the sign-in; its outcome, or the failure of the listen or the wait.
std::future<Result<shell::signin::SigninOutcome>> start_signin();

}  // namespace vl::test
