// Texts the page sends to the desktop: notification texts and the stored offline-key index.
// The cleaned text is valid UTF-8, within its limit, holds no dropped control character and
// cleans to itself; every id read from an index is a valid profile id and the index reads back.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/native/notify.hpp"
#include "shell/native/offline_keys.hpp"

using namespace vl::shell::native;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (std::size_t max : {NOTIFICATION_TITLE_MAX, NOTIFICATION_BODY_MAX, std::size_t{3}}) {
    const std::string clean = sanitize_notification_text(text, max);
    if (!g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) std::abort();
    if (g_utf8_strlen(clean.data(), static_cast<gssize>(clean.size())) > static_cast<glong>(max)) std::abort();
    for (unsigned char c : clean)
      if ((c < 0x20 && c != '\n') || c == 0x7f) std::abort();
    if (sanitize_notification_text(clean, max) != clean) std::abort();
  }

  const OfflineKeyIndex ids = split_offline_key_index(text);
  std::string joined;
  for (const auto& id : ids) {
    if (!is_valid_profile_id(id)) std::abort();
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  if (split_offline_key_index(joined) != ids) std::abort();
  return 0;
}
