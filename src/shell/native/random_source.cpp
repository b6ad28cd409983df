#include "shell/native/random_source.hpp"

#include <sodium.h>

namespace vl::shell::native {
namespace {

class SystemRandom final : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> buffer) override {
    // sodium_init is idempotent and thread-safe; it fails only when the kernel source is unusable.
    if (sodium_init() < 0) return fail("the system's random source could not be opened");
    randombytes_buf(buffer.data(), buffer.size());
    return {};
  }
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

}  // namespace vl::shell::native
