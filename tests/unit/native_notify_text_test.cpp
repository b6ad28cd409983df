/*
 * Tests sanitize_notification_text. It trims surrounding whitespace, including wide and separator
 * spaces, and drops control characters and NUL. It turns CRLF into LF and replaces invalid UTF-8
 * with U+FFFD. It then keeps at most max characters, counting code points rather than bytes.
 */
#include <gtest/gtest.h>

#include "shell/native/notify.hpp"

using vl::shell::native::sanitize_notification_text;

TEST(NotificationText, Sanitize) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const std::string e_acute = "\u00e9";
  std::string many_e;
  for (int i = 0; i < 121; ++i) many_e += e_acute;
  for (const auto& [in, max, out] : {
           Case{"Hello", 120, "Hello"},
           Case{"\t\r\n  \t", 120, ""},
           Case{std::string(10, ' ') + std::string(125, 'x'), 120, std::string(110, 'x')},
           Case{many_e, 120, many_e.substr(0, 240)},
           Case{"line one\r\nline two\r\n", 500, "line one\nline two"},
           Case{"\n\nkeep\ninside\n\n", 500, "keep\ninside"},
           Case{std::string("\x01\x1b\x7f", 3) + "\u0085\u009f", 500, ""},
           Case{"a\u0085b", 120, "ab"},
           Case{"\u00a0no\u00a0break\u00a0", 120, "no\u00a0break"},
           Case{"\u3000\u2028wide\u205f", 120, "wide"},
           Case{"zero\u200bwidth \U0001F600", 120, "zero\u200bwidth \U0001F600"},
           Case{std::string("a\0b", 3), 120, "ab"},
           Case{"\x01\x02\x03" "abc", 2, "ab"},  // dropped characters do not count
           Case{"ab\xff" "c", 120, "ab\uFFFDc"},
           Case{"\U0001F600\U0001F601\U0001F602", 2, "\U0001F600\U0001F601"},
       }) {
    EXPECT_EQ(sanitize_notification_text(in, max), out) << in;
  }
}
