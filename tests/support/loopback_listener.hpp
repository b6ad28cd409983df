#pragma once
// A listening TCP socket on 127.0.0.1, on a port the system picks, for the tests' servers.
#include <cstdint>

#include "platform/unique_fd.hpp"

namespace vl::test {

struct LoopbackListener {
  platform::UniqueFd fd;
  std::uint16_t port = 0;
};

LoopbackListener listen_on_loopback();

}  // namespace vl::test
