#include <gtest/gtest.h>

#include <string>

#include "platform/color_scheme.hpp"

using vl::platform::color_scheme_of;
using vl::platform::ColorScheme;

// What the portal's value means, as ReadOne and SettingChanged carry it and as the older Read
// does (one variant deeper); every other shape or number is no preference.
TEST(ColorScheme, FromThePortalsValue) {
  struct Case {
    std::string text;  // the value in GVariant text form
    ColorScheme scheme;
  };
  for (const auto& [text, scheme] : {
           Case{"uint32 1", ColorScheme::Dark},
           Case{"uint32 2", ColorScheme::Light},
           Case{"uint32 0", ColorScheme::NoPreference},
           Case{"uint32 3", ColorScheme::NoPreference},
           Case{"uint32 4294967295", ColorScheme::NoPreference},
           Case{"<uint32 1>", ColorScheme::Dark},  // Read's answer
           Case{"<uint32 2>", ColorScheme::Light},
           Case{"<uint32 0>", ColorScheme::NoPreference},
           Case{"<<uint32 1>>", ColorScheme::NoPreference},
           Case{"int32 1", ColorScheme::NoPreference},
           Case{"byte 0x01", ColorScheme::NoPreference},
           Case{"'1'", ColorScheme::NoPreference},
           Case{"'dark'", ColorScheme::NoPreference},
           Case{"true", ColorScheme::NoPreference},
           Case{"<int32 1>", ColorScheme::NoPreference},
           Case{"[uint32 1]", ColorScheme::NoPreference},
           Case{"(uint32 1,)", ColorScheme::NoPreference},
       }) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    ASSERT_NE(value, nullptr) << text << ": " << error->message;
    EXPECT_EQ(color_scheme_of(value), scheme) << text;
  }
  EXPECT_EQ(color_scheme_of(nullptr), ColorScheme::NoPreference);
}
