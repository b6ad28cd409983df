// Deep links from outside: the open-URL event's payload, the in-app path a link names, and that
// path joined onto the app origin. Nothing may crash, and a joined path never leaves the origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/window/deep_link_path.hpp"
#include "shell/window/in_app_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vl::shell::window;
  static const auto origin = *vl::platform::Url::parse("https://app.velmora.example");
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto check = [&](std::string_view path) {
    if (auto joined = resolve_in_app_path(origin, path); joined && joined->origin() != origin.origin()) std::abort();
  };
  check(input);
  if (auto links = read_open_url_payload(input)) {
    for (const auto& link : *links) {
      (void)deep_link_host_text(link);
      if (auto path = deep_link_in_app_path(link)) check(*path);
    }
  }
  return 0;
}
