#include "base/text.h"

#include <gtest/gtest.h>

namespace quenwick {
namespace {

TEST(TextTest, RoundTripsEveryPlane) {
  // "Qü€" and U+1F600 as a surrogate pair.
  const std::string utf8 = "Q\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::wstring utf16 = {L'Q', 0x00FC, 0x20AC, 0xD83D, 0xDE00};
  EXPECT_EQ(to_wide(utf8), utf16);
  EXPECT_EQ(to_utf8(utf16), utf8);
  EXPECT_EQ(to_utf8_strict(utf16), utf8);
}

TEST(TextTest, UnpairedSurrogates) {
  struct Case {
    std::wstring utf16;
    std::string lossy;
  };
  const Case cases[] = {
      {{L'a', 0xD800}, "a\xEF\xBF\xBD"},  // high surrogate at the end
      {{0xDC00, L'b'},
       "\xEF\xBF\xBD"
       "b"},                                                       // lone low surrogate
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high, then a real pair
      {{0xD83D, L'x'}, "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8(c.utf16), c.lossy);
    EXPECT_EQ(to_utf8_strict(c.utf16), std::nullopt);
  }
}

TEST(TextTest, IllFormedUtf8) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"\xC0\x80", {0xFFFD, 0xFFFD}},                          // overlong NUL
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // encoded surrogate
      {"a\xE2\x82", {L'a', 0xFFFD}},                           // truncated sequence
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_wide(c.utf8), c.utf16);
    EXPECT_FALSE(is_valid_utf8(c.utf8));
  }
  EXPECT_TRUE(is_valid_utf8("plain \xEF\xBF\xBD \xF0\x9F\x98\x80"));
}

TEST(TextTest, CodePoints) {
  EXPECT_EQ(to_code_points("Q\xC3\xBC\xF0\x9F\x98\x80\xC0"),
            std::u32string(U"Q\u00FC\U0001F600\uFFFD"));
  EXPECT_EQ(to_utf8(std::u32string_view(U"Q\U0001F600")), "Q\xF0\x9F\x98\x80");
  // Neither a surrogate nor a value beyond U+10FFFF is a character.
  const char32_t invalid[] = {0xD800, 0x110000};
  EXPECT_EQ(to_utf8(std::u32string_view(invalid, 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, AsciiLowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("--DIR Ä@[`Z"), "--dir Ä@[`z");
  EXPECT_EQ(ascii_lower(std::wstring(L"/S\u0130")), std::wstring(L"/s\u0130"));
}

TEST(TextTest, FillsSlotsLeftToRight) {
  EXPECT_EQ(fill_template("{} {} is installed", {"Quenwick", "0.4.48"}),
            "Quenwick 0.4.48 is installed");
  // A value that itself holds "{}" is not filled again.
  EXPECT_EQ(fill_template("Couldn't write {}: {}", {"C:\\{}", "denied"}),
            "Couldn't write C:\\{}: denied");
  EXPECT_EQ(fill_template("{} and {}", {"one"}), "one and {}");
  EXPECT_EQ(fill_template("no slot", {"x"}), "no slot");
}

}  // namespace
}  // namespace quenwick
