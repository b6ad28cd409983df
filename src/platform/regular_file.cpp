#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace vl::platform {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return fail(OsError::from_errno("open").text());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(OsError::from_errno("fstat").text());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");

  const auto too_large = [&] { return fail(fmt::format("larger than {} bytes", max_bytes)); };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  // The size may change while reading: read one byte past the bound to notice a file that grew.
  std::string text(max_bytes + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(OsError::from_errno("read").text());
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) return too_large();
  text.resize(used);
  return text;
}

}  // namespace vl::platform
