#pragma once
// The factor every bound on a wait of the tests is multiplied by, so that a busy machine makes a
// test wait longer for its event rather than fail. VL_TEST_WAIT_FACTOR, when set to a whole number
// of at least 1, is the factor; otherwise it is 4 under CI or while the load average of the last
// minute exceeds the CPU count, else 1 (the rule of tests/support/wait_factor.sh). Read afresh at
// each call: a test run that starts on an idle machine makes it busy itself.
#include <chrono>

namespace vl::test {

int wait_factor();

// A bound on a wait, scaled by the factor.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> bound(std::chrono::duration<Rep, Period> d) {
  return d * wait_factor();
}

}  // namespace vl::test
