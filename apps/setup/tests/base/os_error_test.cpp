#include "base/os_error.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

namespace quenwick {
namespace {

TEST(OsErrorTest, MessageThenDecimalCode) {
  const std::string text = os_error_text(ERROR_ACCESS_DENIED);
  // The system's wording differs between Windows and Wine; the form does not.
  EXPECT_TRUE(std::regex_match(text, std::regex("[^\r\n]*[^\\s] \\(os error 5\\)"))) << text;
}

TEST(OsErrorTest, UnknownCodeStillNamesTheCode) {
  EXPECT_EQ(os_error_text(0x2FFFFFFF), "Unknown error (os error 805306367)");
}

TEST(OsErrorTest, TrimsTrailingWhiteSpaceOnly) {
  EXPECT_EQ(trim_trailing_space(L" Access denied.\r\n\t "), L" Access denied.");
  EXPECT_EQ(trim_trailing_space(L"\r\n"), L"");
}

}  // namespace
}  // namespace quenwick
