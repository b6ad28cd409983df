// Sign-in addresses from the page: no input may crash; an accepted address is on the app
// origin, on a sign-in path, and its normalised form is accepted again as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/signin/address_check.hpp"

using namespace vl::shell::signin;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vl::platform::Url origin = *vl::platform::Url::parse("https://app.velmora.example");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto r = validate_signin_url(input, origin);
  if (!r) {
    const std::string& e = r.error();
    check(e == "invalid url" || e == "not the app origin" || e == "not a sign-in path" ||
          e == "missing parameter" || e == "unexpected parameter");
    return 0;
  }
  std::string href = r->href();
  check(href.starts_with("https://app.velmora.example/api/"));
  const std::string path = r->path();
  check(path == "/api/auth/sso/authorize" || path == "/api/v1/auth/oauth/google" ||
        path == "/api/v1/auth/oauth/microsoft");
  auto again = validate_signin_url(href, origin);
  check(again.has_value() && again->href() == href);
  return 0;
}
