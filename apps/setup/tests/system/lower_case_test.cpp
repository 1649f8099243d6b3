/*
 * Checks unicode_lower in three ways: picked strings whose result depends on neighbouring
 * characters or changes length, ill-formed UTF-8, and a sweep through the rows of UnicodeData.txt.
 * The first and the last hold their text as code points and pass input and expected output alike
 * through utf8_of, so UTF-8 bytes are compared.
 */
#include "system/lower_case.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"

namespace quenwick {
namespace {

std::string utf8_of(std::u32string_view code_points) {
  std::wstring units;
  for (char32_t c : code_points) {
    if (c < 0x10000) {
      units.push_back(static_cast<wchar_t>(c));
    } else {
      // Surrogate pair: U+10400 less 0x10000 is 0x400, whose upper ten bits give 0xD801 and lower
      // ten 0xDC00.
      units.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return to_utf8(units);
}

struct LowerCase {
  const char* what;
  std::u32string input;
  std::u32string expected;
};

TEST(UnicodeLowerTest, FullMapping) {
  // Sigma takes its final form when a letter comes before and none after, looking past
  // case-ignorable characters: in ΑΣ. the full stop is skipped and ς results, in ΑΣ.Β the letter
  // beyond it keeps σ.
  const LowerCase cases[] = {
      {"empty", U"", U""},
      {"ASCII, digits and separators", U"C:\\Apps/QUENWICK 2", U"c:\\apps/quenwick 2"},
      {"Latin-1", U"ÀÉÎÕÜÝÞ", U"àéîõüýþ"},
      {"Y with diaeresis leaves Latin-1", U"Ÿ", U"ÿ"},
      {"alternate code points of a stride-2 run stay", U"ĀāĂ", U"āāă"},
      {"letter-like symbols", U"\u212A\u2126\u212B", U"kωå"},
      {"title case", U"ǅ", U"ǆ"},
      {"Cyrillic and Armenian", U"ЁЛКА Ա", U"ёлка ա"},
      {"Georgian Mtavruli", U"\u1C90", U"\u10D0"},
      {"outside the BMP", U"\U00010400\U000104B0\U0001E900", U"\U00010428\U000104D8\U0001E922"},
      {"capital sharp s", U"ẞß", U"ßß"},
      {"one to many", U"İSTANBUL", U"i\u0307stanbul"},
      {"sigma ends a word", U"ΟΔΟΣ", U"οδος"},
      {"sigma before a separator", U"ΟΔΟΣ\\Χ", U"οδος\\χ"},
      {"sigma inside a word", U"ΑΣΑ", U"ασα"},
      {"sigma alone", U"Σ", U"σ"},
      {"sigma after a non-letter", U"1Σ", U"1σ"},
      {"sigma at the start", U"ΣΑ", U"σα"},
      {"two words", U"ΑΣ ΑΣ", U"ας ας"},
      {"case-ignorable before", U"Α'Σ", U"α'ς"},
      {"case-ignorable then a letter after", U"ΑΣ.Β", U"ασ.β"},
      {"case-ignorable then the end", U"ΑΣ.", U"ας."},
      {"two sigmas", U"ΣΣ", U"σς"},
  };
  for (const LowerCase& c : cases) {
    EXPECT_EQ(unicode_lower(utf8_of(c.input)), utf8_of(c.expected)) << c.what;
  }
}

TEST(UnicodeLowerTest, IllFormedInputBecomesReplacementCharacter) {
  // The byte 0xFF occurs nowhere in UTF-8. The literals are split because a hex escape would go on
  // to take the B as a digit.
  EXPECT_EQ(unicode_lower("A\xFF"
                          "B"),
            "a\xEF\xBF\xBD"
            "b");
}

// Every code point of the Unicode Character Database, against its simple mapping read straight
// from UnicodeData.txt (and the one-to-many mapping of U+0130): catches a table or lookup that
// misses or misplaces a mapping anywhere.
TEST(UnicodeLowerTest, AgreesWithUnicodeData) {
  const char* ucd = std::getenv("QUENWICK_UCD_DIR");
  ASSERT_NE(ucd, nullptr);
  std::ifstream data(std::filesystem::path(ucd) / "UnicodeData.txt");
  ASSERT_TRUE(data) << ucd;
  std::string line;
  int checked = 0;
  while (std::getline(data, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    // A row has 15 fields, but getline yields none after a closing semicolon, so a row with an
    // empty last field splits into 14. Index 13, the lower-case mapping, is then still there.
    ASSERT_GE(fields.size(), 14u) << line;
    const char32_t code = std::stoul(fields[0], nullptr, 16);
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::u32string expected(1, fields[13].empty() ? code : std::stoul(fields[13], nullptr, 16));
    if (code == 0x0130) expected = U"i\u0307";
    ASSERT_EQ(unicode_lower(utf8_of(std::u32string(1, code))), utf8_of(expected)) << fields[0];
    ++checked;
  }
  // Guards against an empty or cut-off data file, with which the loop would pass having compared
  // little.
  EXPECT_GT(checked, 30000);
}

}  // namespace
}  // namespace quenwick
