#include "lib/run.hpp"

#include <csignal>

#include "platform/log.hpp"

namespace vl {

int bin_main_shim(int, char**) {
  std::signal(SIGPIPE, SIG_IGN);
  bin_main();
  return 0;
}

void bin_main() { run(); }

void run() { log::info(log::target::lib, "start-up not assembled yet"); }

}  // namespace vl
