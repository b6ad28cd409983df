#include "platform/cookie_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace vl::platform {

Status check_cookie_file(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("its folder cannot be made: " + OsError::from_code("mkdir", ec).text());
  // The database writes a journal beside the file.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
    return fail("its folder cannot be written: " + OsError::from_errno("access").text());

  // O_NONBLOCK: opening a FIFO would otherwise wait for a peer.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd && errno == ENOENT) return {};  // the database makes it
  if (!fd) return fail(OsError::from_errno("open").text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(OsError::from_errno("fstat").text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");

  constexpr std::string_view header{"SQLite format 3\0", 16};
  char head[16];
  std::size_t used = 0;
  while (used < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + used, sizeof head - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(OsError::from_errno("read").text());
    if (n == 0) break;
    used += std::size_t(n);
  }
  if (used == 0 || std::string_view(head, used) == header) return {};
  return fail("not an SQLite database");
}

}  // namespace vl::platform
