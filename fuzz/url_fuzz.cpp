// Parses arbitrary bytes as an address, alone and against a base: the written form of any
// address that parses must read back to the same address, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.hpp"

using vl::platform::Url;

namespace {

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  auto again = Url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url.origin();
  (void)url.query_pairs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = Url::parse(input)) check_round_trip(*url);

  static const Url bases[] = {*Url::parse("https://app.velmora.example/a/b?q#f"), *Url::parse("file:///C:/x/y"),
                              *Url::parse("velmora://open/settings"), *Url::parse("mailto:a@b.example")};
  for (const Url& base : bases)
    if (auto url = Url::parse(input, &base)) check_round_trip(*url);
  return 0;
}
