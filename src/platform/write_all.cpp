/*
 * Writes data in a loop until none is left, dropping each written prefix, retrying on EINTR and
 * returning the first other error.
 */
#include "platform/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace vl::platform {

Result<void, OsError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OsError::from_errno("write"));
    // A short write only advances past the bytes taken, so the next pass writes the remainder.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vl::platform
