/*
 * Collects reads until the head terminator appears, scanning only the new tail each time, and
 * returns the bytes once as text when they are valid UTF-8.
 */
#include "shell/signin/request_head.hpp"

#include "platform/utf8.hpp"

namespace vl::shell::signin {

RequestHead::Step RequestHead::append(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() < 4) return Step::NeedMore;
  if (buffer_.find("\r\n\r\n", searched_) != std::string::npos) return Step::Complete;
  // Resuming three bytes back finds a terminator split across reads. For example, a size of 10
  // gives offset 7.
  searched_ = buffer_.size() - 3;
  return buffer_.size() > kMaxHeadBytes ? Step::TooLarge : Step::NeedMore;
}

std::optional<std::string> RequestHead::take_text() {
  if (!platform::is_valid_utf8(buffer_)) return std::nullopt;
  return std::move(buffer_);
}

}  // namespace vl::shell::signin
