#pragma once
#include <string_view>

namespace vl {

// The application's version text, as the package details carry it.
inline constexpr std::string_view APP_VERSION = "24.0.2";

}  // namespace vl
