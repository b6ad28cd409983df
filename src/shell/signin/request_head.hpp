#pragma once
// Gathers one request head from the reads of a loopback connection: complete once CR LF CR LF
// stands anywhere in what was read, refused once more than 8192 bytes came without it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl::shell::signin {

inline constexpr std::size_t kReadChunk = 1024;
inline constexpr std::size_t kMaxHeadBytes = 8192;

class RequestHead {
 public:
  enum class Step { NeedMore, Complete, TooLarge };

  RequestHead() { buffer_.reserve(kReadChunk); }

  // Appends the bytes of one read and tells what comes next.
  Step append(std::string_view bytes);

  // Once complete: everything read (bytes after the blank line included) when it is valid
  // UTF-8, else nothing.
  std::optional<std::string> take_text();

 private:
  std::string buffer_;
  std::size_t searched_ = 0;  // the terminator cannot start before this offset
};

}  // namespace vl::shell::signin
