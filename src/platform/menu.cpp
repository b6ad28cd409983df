/*
 * Builds menu entries and checks them. The factory functions fill one Entry each, gtk_accelerator
 * rewrites an accelerator into GTK's form, validate applies it to every entry of a menu tree, and
 * display_label prepares label text. Menu event handlers are kept in one process-wide list under a
 * mutex and are called in the order they were added.
 */
#include "platform/menu.hpp"

#include <fmt/format.h>
#include <gdk/gdk.h>

#include <map>
#include <memory>
#include <mutex>

namespace vl::platform::menu {

Entry item(std::string id, std::string label, std::optional<std::string> accelerator, bool enabled) {
  Entry e;
  e.kind = Entry::Kind::Item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  e.enabled = enabled;
  return e;
}

Entry predefined(Predefined kind) {
  Entry e;
  e.kind = Entry::Kind::Predefined;
  e.predefined = kind;
  return e;
}

Entry separator() {
  Entry e;
  e.kind = Entry::Kind::Separator;
  return e;
}

Entry submenu(std::string label, std::vector<Entry> entries, bool enabled) {
  Entry e;
  e.kind = Entry::Kind::Submenu;
  e.label = std::move(label);
  e.entries = std::move(entries);
  e.enabled = enabled;
  return e;
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Matched without regard to ASCII case; a name missing from the table makes the whole accelerator
// invalid.
std::optional<std::string> modifier(std::string_view token) {
  static const std::map<std::string, std::string, std::less<>> modifiers = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"}, {"ctrl", "<Control>"},
      {"control", "<Control>"},   {"shift", "<Shift>"},              {"alt", "<Alt>"},
      {"super", "<Super>"},
  };
  auto it = modifiers.find(lower_ascii(token));
  if (it == modifiers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> key(std::string_view token) {
  static const std::map<std::string, std::string, std::less<>> named = {
      {"enter", "Return"},  {"return", "Return"}, {"tab", "Tab"},       {"space", "space"},
      {"escape", "Escape"}, {"esc", "Escape"},    {"delete", "Delete"}, {"backspace", "BackSpace"},
      {"up", "Up"},         {"down", "Down"},     {"left", "Left"},     {"right", "Right"},
      {"home", "Home"},     {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
      {"plus", "plus"},
  };
  // A single character is lowered and must be printable ASCII other than space, so the space key
  // is spelled "space". GDK supplies its key name, e.g. 'S' gives "s".
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(lower_ascii(token)[0]);
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(c));
    if (!name) return std::nullopt;
    return std::string(name);
  }
  const std::string lower = lower_ascii(token);
  if (auto it = named.find(lower); it != named.end()) return it->second;
  // Function keys run from "f1" to "f24", in any case; "f0" and "f25" fail, while "f01" gives F1.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> gtk_accelerator(std::string_view accelerator) {
  const auto bad = [&] { return fail(fmt::format("invalid accelerator {}", accelerator)); };
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const auto plus = accelerator.find('+', start);
    // With no '+' left, npos as the length takes the rest. A trailing '+' therefore leaves an
    // empty last token, which key rejects; the '+' key itself is written "plus".
    tokens.push_back(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string out;
  // Every token but the last must be a modifier. Example: "CmdOrCtrl+Shift+S" gives
  // "<Control><Shift>s".
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto m = modifier(tokens[i]);
    if (!m) return bad();
    out += *m;
  }
  auto k = key(tokens.back());
  if (!k) return bad();
  return out + *k;
}

Status validate(const Menu& menu) {
  // An explicit stack walks the nested submenus, taking entries from the end of each list; the
  // first invalid accelerator found is returned.
  std::vector<const Entry*> todo;
  for (const auto& e : menu.entries) todo.push_back(&e);
  while (!todo.empty()) {
    const Entry* e = todo.back();
    todo.pop_back();
    if (e->accelerator) {
      if (auto accel = gtk_accelerator(*e->accelerator); !accel) return fail(accel.error());
    }
    for (const auto& child : e->entries) todo.push_back(&child);
  }
  return {};
}

std::string display_label(std::string_view label, bool mnemonics) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes and DEL become spaces, while bytes from 0x80 up pass unchanged, so UTF-8 text
    // stays whole. With mnemonics on, '_' is doubled so GTK shows it rather than underlining the
    // next letter.
    if (u < 0x20 || u == 0x7f)
      out += ' ';
    else if (c == '_' && mnemonics)
      out += "__";
    else
      out += c;
  }
  return out;
}

namespace {

struct Handlers {
  std::mutex mutex;
  // Shared pointers let dispatch_menu_event call handlers from a copy of the list while others are
  // still being added.
  std::vector<std::shared_ptr<MenuEventHandler>> list;
};

Handlers& handlers() {
  static Handlers h;
  return h;
}

}  // namespace

void add_menu_event_handler(MenuEventHandler handler) {
  auto& h = handlers();
  std::lock_guard lock(h.mutex);
  h.list.push_back(std::make_shared<MenuEventHandler>(std::move(handler)));
}

void dispatch_menu_event(const AppHandle& app, const std::string& id) {
  std::vector<std::shared_ptr<MenuEventHandler>> list;
  {
    auto& h = handlers();
    std::lock_guard lock(h.mutex);
    list = h.list;
  }
  for (const auto& handler : list) (*handler)(app, id);
}

}  // namespace vl::platform::menu
