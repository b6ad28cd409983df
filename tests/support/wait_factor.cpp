/*
 * strtol must consume the whole override, so values like "2x", "0" or an empty string fall through
 * to the later checks. An unreadable /proc/loadavg leaves the load at 0, which gives a factor of
 * 1.
 */
#include "support/wait_factor.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vl::test {

int wait_factor() {
  if (const char* set = std::getenv("VL_TEST_WAIT_FACTOR")) {
    char* end = nullptr;
    const long factor = std::strtol(set, &end, 10);
    if (end != set && *end == '\0' && factor >= 1) return int(factor);
  }
  constexpr int kBusy = 4;
  if (const char* ci = std::getenv("CI"); ci && *ci) return kBusy;
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load > double(::sysconf(_SC_NPROCESSORS_ONLN)) ? kBusy : 1;
}

}  // namespace vl::test
