#pragma once
// The log targets of the product's modules: each line names the module path of the code that
// writes it ("velmora_desktop_lib::shell::window"); see platform/log.hpp for the facade.
#include <string_view>

#include "platform/log.hpp"

namespace vl::log::target {

inline constexpr std::string_view lib = "velmora_desktop_lib";
inline constexpr std::string_view telemetry = "velmora_desktop_lib::telemetry";
inline constexpr std::string_view window = "velmora_desktop_lib::shell::window";
inline constexpr std::string_view nav_policy = "velmora_desktop_lib::shell::nav_policy";
inline constexpr std::string_view bridge = "velmora_desktop_lib::shell::bridge";
inline constexpr std::string_view native = "velmora_desktop_lib::shell::native";
inline constexpr std::string_view signin = "velmora_desktop_lib::shell::signin";
inline constexpr std::string_view mdm = "velmora_desktop_lib::shell::mdm";
inline constexpr std::string_view updater = "velmora_desktop_lib::updater";
inline constexpr std::string_view menu = "velmora_desktop_lib::menu";
inline constexpr std::string_view tray = "velmora_desktop_lib::tray";

}  // namespace vl::log::target
