#include "platform/standard_fds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vl::platform {

void open_closed_standard_fds() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Takes the lowest free number, fd itself, as those below it are open by now; it stays open
    // for the life of the process. Should /dev/null not open, there is nothing better to put there.
    (void)::open("/dev/null", O_RDWR);
  }
}

}  // namespace vl::platform
