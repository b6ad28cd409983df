#include "shell/native/notify.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <algorithm>

#include "platform/gobject_ptr.hpp"

namespace vl::shell::native {
namespace {

bool is_dropped_control(gunichar c) { return c != 0x0A && (c <= 0x1F || (c >= 0x7F && c <= 0x9F)); }

// The White_Space property; after cleaning no other control character is left.
bool is_white_space(gunichar c) {
  return c == 0x0A || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* l = caps; l; l = l->next) markup = markup || g_strcmp0(static_cast<char*>(l->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

std::string sanitize_notification_text(std::string_view text, std::size_t max_chars) {
  std::u32string kept;
  for (size_t i = 0; i < text.size() && kept.size() < max_chars;) {
    gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    size_t length = 1;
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
  auto end = std::find_if_not(kept.rbegin(), std::make_reverse_iterator(begin), is_white_space).base();
  std::string out;
  for (auto it = begin; it < end; ++it) {
    gchar buffer[6];
    out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(*it, buffer)));
  }
  return out;
}

Status notify_user(const platform::AppHandle&, std::string_view title, std::string_view body) {
  const std::string summary = sanitize_notification_text(title, NOTIFICATION_TITLE_MAX);
  if (summary.empty()) return fail("notification needs a title");
  std::string text = sanitize_notification_text(body, NOTIFICATION_BODY_MAX);

  if (!notify_is_initted()) {
    GApplication* app = g_application_get_default();
    const char* name = app ? g_application_get_application_id(app) : nullptr;
    if (!name) name = g_get_prgname();
    if (!notify_init(name ? name : "velmora-desktop")) return fail("the notification service could not be started");
  }
  // A server that reads markup in the body would otherwise take "<" and "&" from the page as
  // markup (the summary is always plain text).
  if (server_reads_markup()) {
    g_autofree gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    text = escaped;
  }

  platform::GObjectPtr<NotifyNotification> notification(
      notify_notification_new(summary.c_str(), text.c_str(), nullptr));
  g_autoptr(GError) error = nullptr;
  if (!notify_notification_show(notification.get(), &error)) {
    g_dbus_error_strip_remote_error(error);
    return fail(error->message);
  }
  return {};
}

}  // namespace vl::shell::native
