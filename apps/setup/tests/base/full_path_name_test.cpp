// GetFullPathNameW behind the "--dir" value.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/paths.h"

namespace quenwick {
namespace {

TEST(FullPathNameTest, ResolvesLikeWindows) {
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::wstring base = current;
  // A drive's root, such as C:\, already ends with a backslash; other folders come without one.
  if (base.back() != L'\\') base.push_back(L'\\');

  EXPECT_EQ(full_path_name(L"C:/Apps/./Quenwick/../Q"), L"C:\\Apps\\Q");
  EXPECT_EQ(full_path_name(L"Apps\\Quenwick"), base + L"Apps\\Quenwick");
  // With "C:\" this makes 603 characters, well beyond MAX_PATH (260), and must come back whole.
  const std::wstring long_name(600, L'x');
  EXPECT_EQ(full_path_name(L"C:\\" + long_name), L"C:\\" + long_name);
}

}  // namespace
}  // namespace quenwick
