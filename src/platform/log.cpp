#include "platform/log.hpp"

#include <cstdio>

namespace vl::log {

// Until the log component is installed, lines go to stdout in the component's format minus the
// file output. The component replaces this sink.
void write(Level level, std::string_view target, std::string_view message) {
  static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  std::fprintf(stdout, "[%.*s][%s] %.*s\n", int(target.size()), target.data(),
               names[static_cast<int>(level)], int(message.size()), message.data());
  std::fflush(stdout);
}

}  // namespace vl::log
