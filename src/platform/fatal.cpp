#include "platform/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/log_component.hpp"

namespace vl::platform {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  log::flush();
  std::fflush(nullptr);
  // _Exit, not exit: other threads (the runtime's workers, the span exporter) may still be using
  // the statics that exit's destructors and atexit handlers would tear down under them.
  std::_Exit(101);
}

}  // namespace vl::platform
