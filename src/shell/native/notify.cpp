/*
 * Cleans page-supplied texts for desktop notifications and forwards them to the platform notifier.
 * sanitize_notification_text decodes UTF-8 one character at a time into a UTF-32 buffer, dropping
 * control characters and stopping at max_chars. It then trims white space from both ends and
 * encodes the rest back to UTF-8. notify_user cleans the title and body with their own limits and
 * refuses an empty title before anything is sent.
 */
#include "shell/native/notify.hpp"

#include <glib.h>

#include <algorithm>

#include "platform/notifications.hpp"

namespace vl::shell::native {
namespace {

// Line feed is the only C0 control kept; DEL and the C1 range 0x7F–0x9F are dropped as well.
bool is_dropped_control(gunichar c) { return c != 0x0A && (c <= 0x1F || (c >= 0x7F && c <= 0x9F)); }

// The White_Space property; after cleaning no other control character is left.
bool is_white_space(gunichar c) {
  return c == 0x0A || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string sanitize_notification_text(std::string_view text, std::size_t max_chars) {
  std::u32string kept;
  // The cap counts kept characters, not bytes, and it applies before trimming. A 120-character
  // title whose last 5 characters are spaces therefore ends up with 115 characters.
  for (size_t i = 0; i < text.size() && kept.size() < max_chars;) {
    gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    size_t length = 1;
    // A NUL byte is read as a one-byte character 0, which is then dropped as a control. An
    // undecodable sequence advances by one byte and becomes U+FFFD, so each bad byte yields one
    // replacement character.
    if (text[i] == '\0')
      c = 0;
    else if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_validate(c))
      c = 0xFFFD;
    else
      length = g_utf8_skip[static_cast<guchar>(text[i])];
    i += length;
    if (!is_dropped_control(c)) kept.push_back(c);
  }

  auto begin = std::ranges::find_if_not(kept, is_white_space);
  // Searching backwards only down to begin keeps end at or after begin, so an all-white-space text
  // gives an empty range.
  auto end = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(begin), is_white_space).base();
  std::string out;
  for (auto it = begin; it < end; ++it) {
    // Six bytes is the most g_unichar_to_utf8 writes for one character.
    gchar buffer[6];
    out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(*it, buffer)));
  }
  return out;
}

void notify_user(const platform::AppHandle&, std::string_view title, std::string_view body,
                 platform::notifications::Done done) {
  std::string summary = sanitize_notification_text(title, NOTIFICATION_TITLE_MAX);
  // done is called here synchronously, and the notifier is never reached.
  if (summary.empty()) return done(fail("notification needs a title"));
  platform::notifications::show(std::move(summary), sanitize_notification_text(body, NOTIFICATION_BODY_MAX),
                                std::move(done));
}

}  // namespace vl::shell::native
