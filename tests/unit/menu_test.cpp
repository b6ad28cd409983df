// The application menu as data: submenus, ids, labels, accelerators and order; the meaning of
// each id; the accelerator notation.
#include <gtest/gtest.h>

#include "menu/app_menu.hpp"
#include "platform/app.hpp"

namespace {

using vl::menu::MenuAction;
using vl::platform::menu::Entry;
using vl::platform::menu::Predefined;
using Kind = Entry::Kind;

// One line per entry: "item id|label|accel", "pre N", "sep", "sub label".
std::vector<std::string> lines(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  // Flattens one level only: a submenu shows as "sub label" and its children are not visited, so
  // each nested level is checked by calling this again on that submenu's entries.
  for (const auto& e : entries) {
    switch (e.kind) {
      case Kind::Item:
        // An item with no accelerator prints "-" in its place, and only disabled items get a
        // fourth field; an enabled item without accelerator reads "item id|label|-".
        out.push_back("item " + e.id + "|" + e.label + "|" + e.accelerator.value_or("-") +
                      (e.enabled ? "" : "|disabled"));
        break;
      // Predefined roles print as the enum's integer value, which is why the expected rows are
      // built through pre() rather than written as numbers.
      case Kind::Predefined: out.push_back("pre " + std::to_string(int(e.predefined))); break;
      case Kind::Separator: out.push_back("sep"); break;
      case Kind::Submenu: out.push_back("sub " + e.label); break;
    }
  }
  return out;
}

std::string pre(Predefined p) { return "pre " + std::to_string(int(p)); }

TEST(AppMenu, SubmenusEntriesAndAcceleratorsInOrder) {
  // The handle wraps a null pointer, so the menu must build without a live application.
  const vl::platform::AppHandle app(nullptr);
  auto menu = vl::menu::build_app_menu(app);
  // ASSERT stops the test here on failure, because the lines after it dereference the result.
  ASSERT_TRUE(menu) << menu.error();
  // The top level must hold exactly these five submenus, in this order.
  EXPECT_EQ(lines(menu->entries),
            (std::vector<std::string>{"sub Velmora", "sub File", "sub Edit", "sub View", "sub Help"}));
  using P = Predefined;
  // One row per top-level submenu, in the same order as above; row i is compared with the children
  // of entries[i].
  const std::vector<std::vector<std::string>> expected = {
      {pre(P::About), "sep", "item preferences|Settings...|CmdOrCtrl+,", "sep", pre(P::Services), "sep",
       pre(P::Hide), pre(P::HideOthers), pre(P::ShowAll), "sep", pre(P::Quit)},
      {"item new_ask|New ask|CmdOrCtrl+N", "sep", pre(P::CloseWindow)},
      {pre(P::Undo), pre(P::Redo), "sep", pre(P::Cut), pre(P::Copy), pre(P::Paste), pre(P::SelectAll)},
      {"item reload|Reload|CmdOrCtrl+R", "item nav_back|Back|CmdOrCtrl+[", "item nav_forward|Forward|CmdOrCtrl+]"},
      {"item documentation|Documentation|-", "sep", "item check_updates|Check for updates...|-",
       "item release_notes|Release notes|-", "sep", "item status_page|Service status|-"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(menu->entries[i].enabled);
    // The submenu's label is streamed with a failure to show which row differs; each submenu must
    // also be enabled.
    EXPECT_EQ(lines(menu->entries[i].entries), expected[i]) << menu->entries[i].label;
  }
  // Three full stops, not the ellipsis character of the tray.
  EXPECT_EQ(menu->entries[0].entries[2].label.size(), 11u);
}

// Matching is exact on the whole byte string. A different case, a trailing space, the empty id and
// another menu's id all give Unhandled. So does an id with a NUL followed by more text: its
// explicit length 8 keeps both, so a comparison that stopped at the NUL would wrongly match
// "reload".
TEST(AppMenu, IdsMapToTheirActionsExactly) {
  const std::vector<std::pair<std::string, MenuAction>> cases = {
      {"reload", MenuAction::Reload},
      {"nav_back", MenuAction::Back},
      {"nav_forward", MenuAction::Forward},
      {"new_ask", MenuAction::NewAsk},
      {"preferences", MenuAction::Settings},
      {"check_updates", MenuAction::CheckUpdates},
      {"documentation", MenuAction::Documentation},
      {"release_notes", MenuAction::ReleaseNotes},
      {"status_page", MenuAction::StatusPage},
      {"Reload", MenuAction::Unhandled},
      {"reload ", MenuAction::Unhandled},
      {"", MenuAction::Unhandled},
      {"tray_quit", MenuAction::Unhandled},
      {std::string("reload\0x", 8), MenuAction::Unhandled},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(vl::menu::menu_action_for(id), action) << id;
}

TEST(AppMenu, ScriptsForTheViewItems) {
  // Pins the exact script text paired with the Back and Forward view items.
  EXPECT_EQ(vl::menu::back_script, "history.back()");
  EXPECT_EQ(vl::menu::forward_script, "history.forward()");
}

TEST(MenuModel, AcceleratorNotation) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"CmdOrCtrl+N", "<Control>n"},       {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+[", "<Control>bracketleft"}, {"CmdOrCtrl+]", "<Control>bracketright"},
      {"CmdOrCtrl+R", "<Control>r"},       {"Ctrl+Shift+Space", "<Control><Shift>space"},
      {"Alt+F4", "<Alt>F4"},               {"CommandOrControl+Plus", "<Control>plus"},
      {"F12", "F12"},
  };
  for (const auto& [in, out] : good) {
    // Converts "Modifier+Key" notation into the GTK "<Modifier>key" form. CmdOrCtrl and
    // CommandOrControl both become <Control>, letters are lowercased, punctuation and Plus take
    // their key names, and function keys keep their form.
    auto accel = vl::platform::menu::gtk_accelerator(in);
    ASSERT_TRUE(accel) << in << ": " << accel.error();
    EXPECT_EQ(*accel, out) << in;
  }
  // Refused: empty input, a missing key, an unknown modifier, a two-letter key, F0 and F25 (while
  // F12 is accepted), a non-ASCII key and a lone "+". Every error message repeats the input
  // verbatim.
  for (std::string bad : {"", "CmdOrCtrl+", "Hyper+N", "CmdOrCtrl+NN", "F25", "F0", "CmdOrCtrl+\xc3\xa9", "+"}) {
    auto accel = vl::platform::menu::gtk_accelerator(bad);
    ASSERT_FALSE(accel) << bad;
    EXPECT_EQ(accel.error(), "invalid accelerator " + bad);
  }
}

TEST(MenuModel, ValidateFindsANestedBadAccelerator) {
  using namespace vl::platform::menu;
  // The bad accelerator sits inside submenu B, which is nested in A, after a valid item. validate
  // must walk nested submenus to report it, and "Meta" is not an accepted modifier.
  Menu menu{{submenu("A", {item("x", "X", "CmdOrCtrl+X"), submenu("B", {item("y", "Y", "Meta+Y")})})}};
  auto valid = validate(menu);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), "invalid accelerator Meta+Y");
}

TEST(MenuModel, DisplayLabels) {
  using vl::platform::menu::display_label;
  // With the flag set, each underscore is doubled so that GTK shows it literally rather than as a
  // mnemonic marker; without the flag the text is unchanged.
  EXPECT_EQ(display_label("plan_b review", true), "plan__b review");
  EXPECT_EQ(display_label("plan_b review", false), "plan_b review");
  // The explicit length 9 keeps the embedded NUL. NUL, tab, newline and DEL each become one space.
  EXPECT_EQ(display_label(std::string("a\0b\tc\nd\x7f" "e", 9), false), "a b c d e");
  // Valid multi-byte UTF-8 passes through byte for byte.
  EXPECT_EQ(display_label("Caf\xc3\xa9 \xf0\x9f\x8e\x89", false), "Caf\xc3\xa9 \xf0\x9f\x8e\x89");
}

}  // namespace
