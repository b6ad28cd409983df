#pragma once
// Owns one file descriptor and closes it when dropped, ignoring close errors; a caller that must
// know whether written data reached the file calls close() itself.
#include <unistd.h>

#include <utility>

#include "platform/os_error.hpp"
#include "platform/result.hpp"

namespace vl::platform {

class UniqueFd {
 public:
  constexpr UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor now and tells whether the system reported a failure. Empty after.
  Result<void, OsError> close() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(OsError::from_errno("close"));
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace vl::platform
