#pragma once
// The cryptographic random source behind tokens and keys, as an interface so that callers can be
// tested with a failing or predictable source.
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace vl::shell::native {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills the whole buffer, or reports why it cannot.
  virtual Status fill(std::span<std::uint8_t> buffer) = 0;
};

// The operating system's generator (through libsodium).
RandomSource& system_random();

}  // namespace vl::shell::native
