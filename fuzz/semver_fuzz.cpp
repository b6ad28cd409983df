// Version texts from the update feed and the policy file: the semantic-version parser, its order
// and the version triplet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/semver.hpp"
#include "updater/version_triplet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vl::updater::parse_version_triplet(text);
  auto v = vl::platform::SemVer::parse(text);
  if (!v) return 0;
  // The text form parses back to an equal version, and the order is reflexive.
  auto again = vl::platform::SemVer::parse(v->to_string());
  if (!again || !(*again == *v) || (*v <=> *again) != 0) std::abort();
  return 0;
}
