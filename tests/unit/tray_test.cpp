// The tray as data: the switch, label shortening, the menu over the recent meetings, the
// meaning of its ids and icon events, the host's calls as icon events and the icon's pixels; the
// recent-meetings list; relayed payloads.
#include <gtest/gtest.h>

#include "platform/status_notifier.hpp"
#include "tray/capture_events.hpp"
#include "tray/recent_meetings.hpp"
#include "tray/tray_menu.hpp"

namespace {

using vl::RecentMeeting;
using vl::platform::TrayIconEvent;
using vl::platform::menu::Entry;
using vl::tray::TrayAction;

// Only the exact one-byte string "1" turns the switch on. Padding, a newline, a leading zero,
// other truthy spellings, the empty string, an invalid byte and a null pointer all leave it off.
TEST(Tray, SwitchIsOnForExactlyOne) {
  EXPECT_TRUE(vl::tray::tray_switch_on("1"));
  for (const char* off : {"", "0", "true", "01", " 1", "1 ", "1\n", "\n1", "yes", "2", "\xff"})
    EXPECT_FALSE(vl::tray::tray_switch_on(off)) << off;
  EXPECT_FALSE(vl::tray::tray_switch_on(nullptr));
}

// Titles of up to 40 bytes stay whole. A longer title keeps at most 39 bytes, ending on a UTF-8
// character boundary, and then gets the three-byte ellipsis.
TEST(Tray, LabelsAreCutOnCharacterBoundaries) {
  const std::string ellipsis = "\u2026";
  const std::string a40(40, 'a'), a41(41, 'a');
  const std::string e = "\xc3\xa9";           // two bytes
  const std::string euro = "\xe2\x82\xac";    // three bytes
  const std::string party = "\xf0\x9f\x8e\x89";  // four bytes
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Standup", "Standup"},
      {a40, a40},
      {a41, std::string(39, 'a') + ellipsis},
      // Bytes 39 and 40 are one two-byte character: 38 bytes are kept.
      {std::string(38, 'a') + e + "bb", std::string(38, 'a') + ellipsis},
      // A two-byte character ending exactly at byte 39 stays.
      {std::string(37, 'a') + e + "bb", std::string(37, 'a') + e + ellipsis},
      {std::string(37, 'a') + euro + "b", std::string(37, 'a') + ellipsis},
      {std::string(36, 'a') + euro + "bb", std::string(36, 'a') + euro + ellipsis},
      {std::string(36, 'a') + party + "b", std::string(36, 'a') + ellipsis},
      {std::string(35, 'a') + party + "bb", std::string(35, 'a') + party + ellipsis},
      {std::string(10, '_') + std::string(40, 'x'), std::string(10, '_') + std::string(29, 'x') + ellipsis},
  };
  for (const auto& [title, label] : cases) {
    EXPECT_EQ(vl::tray::tray_label(title), label) << title;
    // A label is never longer than 42 bytes: 39 kept bytes plus the three-byte ellipsis.
    EXPECT_LE(vl::tray::tray_label(title).size(), 42u);
  }
  // Every emoji-only title stays whole characters, whatever its length.
  std::string emojis;
  // Each party emoji is four bytes, so the cut applies from 11 emojis (44 bytes) on. The 39-byte
  // budget then holds nine whole emojis, which is 36 bytes before the ellipsis.
  for (int i = 0; i < 30; ++i) {
    emojis += party;
    auto label = vl::tray::tray_label(emojis);
    if (emojis.size() > 40) EXPECT_EQ(label, std::string(emojis, 0, 36) + ellipsis);
  }
  // A very long title is cut the same way.
  EXPECT_EQ(vl::tray::tray_label(std::string(1 << 20, 'z')), std::string(39, 'z') + ellipsis);
}

// Flattens one level of entries into comparable strings. A separator becomes "sep" and a submenu
// becomes "sub" plus its label. An item becomes id|label, with "|disabled" and "|accel" appended
// when those flags apply. Submenu children are not descended into.
std::vector<std::string> lines(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.kind == Entry::Kind::Separator) out.push_back("sep");
    else if (e.kind == Entry::Kind::Submenu) out.push_back("sub " + e.label);
    else out.push_back(e.id + "|" + e.label + (e.enabled ? "" : "|disabled") + (e.accelerator ? "|accel" : ""));
  }
  return out;
}

// With no meetings, the top level still has seven entries. The submenu at index 3 stays enabled
// and holds a single disabled placeholder item.
TEST(Tray, MenuWithoutMeetingsHasThePlaceholder) {
  auto menu = vl::tray::tray_menu({});
  EXPECT_EQ(lines(menu.entries),
            (std::vector<std::string>{"tray_show_hide|Show / Hide capture panel", "tray_start_capture|Start capture",
                                      "tray_voice_note|Voice note", "sub Recent meetings", "sep",
                                      "tray_settings|Settings\u2026", "tray_quit|Quit"}));
  EXPECT_TRUE(menu.entries[3].enabled);
  EXPECT_EQ(lines(menu.entries[3].entries), (std::vector<std::string>{"tray_recent_empty|No recent meetings|disabled"}));
}

// Meetings appear in the order given. Duplicate ids and empty ids and titles are kept. Each id is
// prefixed with "tray_recent::" as given, even when it already starts with that prefix. Titles are
// shortened by the same 40-byte rule as tray_label.
TEST(Tray, MenuListsTheMeetingsInOrder) {
  auto menu = vl::tray::tray_menu({{"m1", "Weekly sync"}, {"m1", "Same id again"}, {"", ""},
                                   {"tray_recent::x", std::string(41, 'q')}, {"a b", "under_score"}});
  EXPECT_EQ(lines(menu.entries[3].entries),
            (std::vector<std::string>{"tray_recent::m1|Weekly sync", "tray_recent::m1|Same id again", "tray_recent::|",
                                      "tray_recent::tray_recent::x|" + std::string(39, 'q') + "\u2026",
                                      "tray_recent::a b|under_score"}));
  // The meetings go only into the submenu, so the top level keeps the same seven entries and the
  // separator stays at index 4.
  EXPECT_EQ(menu.entries.size(), 7u);
  EXPECT_EQ(lines(menu.entries)[4], "sep");
}

// Ids match exactly and case-sensitively, and anything unknown is Unhandled. The "tray_recent::"
// prefix is stripped repeatedly from the front only. Text after the first non-prefix character is
// kept whole, even when "tray_recent::" appears inside it. A single colon or the placeholder id is
// not a recent meeting.
TEST(Tray, IdsMapToTheirActions) {
  using K = TrayAction::Kind;
  const std::vector<std::pair<std::string, TrayAction>> cases = {
      {"tray_quit", {K::Quit, ""}},
      {"tray_settings", {K::Settings, ""}},
      {"tray_show_hide", {K::ShowHide, ""}},
      {"tray_voice_note", {K::VoiceNote, ""}},
      {"tray_start_capture", {K::StartCapture, ""}},
      {"tray_recent::m-42", {K::Recent, "m-42"}},
      {"tray_recent::", {K::Recent, ""}},
      {"tray_recent::tray_recent::tray_recent::x", {K::Recent, "x"}},
      {"tray_recent::a::tray_recent::b", {K::Recent, "a::tray_recent::b"}},
      {"tray_recent_empty", {K::Unhandled, ""}},
      {"tray_recent:", {K::Unhandled, ""}},
      {"Tray_quit", {K::Unhandled, ""}},
      {"reload", {K::Unhandled, ""}},
      {"", {K::Unhandled, ""}},
  };
  for (const auto& [id, action] : cases) EXPECT_EQ(vl::tray::tray_action_for(id), action) << id;
}

// Only a Click with the Left button in the Up state toggles. A press, another button, a double
// click and the hover kinds do not.
TEST(Tray, OnlyTheReleaseOfALeftClickToggles) {
  using E = TrayIconEvent;
  EXPECT_TRUE(vl::tray::toggles_panel({E::Kind::Click, E::Button::Left, E::ButtonState::Up}));
  for (const E& e : std::vector<E>{{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                                   {E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                                   {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
                                   {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                                   {E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
                                   {E::Kind::Move, E::Button::Left, E::ButtonState::Up},
                                   {E::Kind::Leave, E::Button::Left, E::ButtonState::Up}})
    EXPECT_FALSE(vl::tray::toggles_panel(e));
}

// A host's Activate is the release of a left click, the one event that toggles the panel.
TEST(Tray, HostCallsBecomeIconEvents) {
  using E = TrayIconEvent;
  struct Case {
    const char* method;
    std::optional<E::Button> button;  // of a Click whose button is Up; none: no event
  };
  const std::vector<Case> cases = {
      {"Activate", E::Button::Left}, {"SecondaryActivate", E::Button::Middle}, {"ContextMenu", E::Button::Right},
      {"Scroll", std::nullopt},      {"activate", std::nullopt},               {"", std::nullopt},
  };
  // Host method names match case-sensitively, so "activate" and "Scroll" give no event. Every
  // event that is produced is an Up Click. Only Activate's Left button toggles the panel.
  for (const auto& c : cases) {
    const auto event = vl::platform::icon_event_for(c.method);
    ASSERT_EQ(event.has_value(), c.button.has_value()) << c.method;
    if (!event) continue;
    EXPECT_EQ(event->kind, E::Kind::Click) << c.method;
    EXPECT_EQ(event->button, *c.button) << c.method;
    EXPECT_EQ(event->state, E::ButtonState::Up) << c.method;
    EXPECT_EQ(vl::tray::toggles_panel(*event), *c.button == E::Button::Left) << c.method;
  }
}

// Each four-byte pixel has its fourth byte moved to the front. For example, 11 22 33 44 becomes 44
// 11 22 33, with the other three bytes keeping their order. An empty buffer gives an empty result.
TEST(Tray, IconPixelsAreSentAsArgbInNetworkOrder) {
  using Bytes = std::vector<std::uint8_t>;
  const std::vector<std::pair<Bytes, Bytes>> cases = {
      {{}, {}},
      {{0x11, 0x22, 0x33, 0x44}, {0x44, 0x11, 0x22, 0x33}},
      {{0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00}, {0x80, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff}},
  };
  for (const auto& [rgba, argb] : cases) EXPECT_EQ(vl::platform::argb32_from_rgba(rgba), argb);
}

// The list is shared state reached through free functions. This test expects it to start empty, so
// nothing earlier in the binary may fill it. Each replace swaps the whole list and keeps
// duplicates as given, and replacing with an empty list clears it.
TEST(RecentMeetings, ReplacedAsAWholeAndCopied) {
  EXPECT_TRUE(vl::tray::copy_recent_meetings().empty());
  vl::tray::replace_recent_meetings({{"a", "A"}, {"a", "A"}});
  EXPECT_EQ(vl::tray::copy_recent_meetings(), (std::vector<RecentMeeting>{{"a", "A"}, {"a", "A"}}));
  vl::tray::replace_recent_meetings({{"b", "B"}});
  EXPECT_EQ(vl::tray::copy_recent_meetings(), (std::vector<RecentMeeting>{{"b", "B"}}));
  vl::tray::replace_recent_meetings({});
  EXPECT_TRUE(vl::tray::copy_recent_meetings().empty());
}

// The whole table is compared at once, so both its order and its length are fixed by this test.
TEST(CaptureEvents, TableInOrder) {
  EXPECT_EQ(std::vector<std::string_view>(vl::tray::CAPTURE_EVENTS.begin(), vl::tray::CAPTURE_EVENTS.end()),
            (std::vector<std::string_view>{"capture:recent:request", "capture:start", "capture:voice-note",
                                           "capture:settings:open", "capture:recent:open", "capture:panel:show",
                                           "capture:panel:hide", "capture:panel:toggle"}));
}

// A payload is kept only when the whole text, apart from surrounding whitespace, is exactly one
// JSON value. Otherwise the result is null. Objects come back with their keys sorted. Trailing
// text, comments and invalid UTF-8 all give null. Nesting is accepted up to 128 levels and refused
// at 129. Brackets inside a string do not count toward that depth.
TEST(CaptureEvents, PayloadsParseAsOneJsonTextOrNull) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},
      {"\"m-1\"", "\"m-1\""},
      {"\"\"", "\"\""},
      {"  true \n", "true"},
      {"{\"b\":1,\"a\":[2]}", "{\"a\":[2],\"b\":1}"},
      {"", "null"},
      {"   ", "null"},
      {"not json", "null"},
      {"1 2", "null"},
      {"{} x", "null"},
      {"[1,", "null"},
      {"\"\xff\"", "null"},
      {"// c\n1", "null"},
      {std::string(128, '[') + std::string(128, ']'), std::string(128, '[') + std::string(128, ']')},
      {std::string(129, '[') + std::string(129, ']'), "null"},
      {std::string(100000, '['), "null"},
      {"\"" + std::string(200, '[') + "\"", "\"" + std::string(200, '[') + "\""},
  };
  // Failure messages show only the first 40 bytes of the text, so the 100000-byte case stays
  // readable.
  for (const auto& [text, json] : cases) EXPECT_EQ(vl::tray::relayed_payload(text).dump(), json) << text.substr(0, 40);
}

}  // namespace
