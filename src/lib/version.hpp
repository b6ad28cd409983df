#pragma once
#include <string_view>

#include <vl_version.hpp>

namespace vl {

// The application's version text, as the package details carry it (the project version).
inline constexpr std::string_view APP_VERSION = build::PROJECT_VERSION;

}  // namespace vl
