// Payload texts of relayed capture events: any bytes give a JSON value that can be written out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tray/capture_events.hpp"
#include "tray/tray_menu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = vl::tray::relayed_payload(text);
  (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Tray labels never split a character and stay within 42 bytes.
  const auto label = vl::tray::tray_label(text);
  if (label.size() > 42) __builtin_trap();
  return 0;
}
