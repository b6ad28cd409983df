// The managed policy file's reader and evaluation on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/mdm/managed_policy.hpp"

namespace {

// Answers each policy name by looking it up in the fuzzed text, so `evaluate_managed_policy` draws
// every value it asks for from the same arbitrary bytes.
struct TextSource : vl::shell::mdm::PolicySource {
  std::string_view text;
  std::optional<std::string> get_value(std::string_view name) const override {
    return vl::shell::mdm::policy_value_from_text(text, name);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextSource source;
  // The view borrows the fuzzer's buffer, which lives only for this call, so `source` must not
  // outlive it.
  source.text = std::string_view(reinterpret_cast<const char*>(data), size);
  (void)vl::shell::mdm::evaluate_managed_policy(source);
  return 0;
}
