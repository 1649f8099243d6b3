#include "system/installation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::ScratchFolder;

std::string utf8(const std::wstring& path) {
  return to_utf8(path);
}

TEST(HasInstallationTest, ProgramFileOrAnythingOfThatName) {
  ScratchFolder scratch;
  ASSERT_TRUE(CreateDirectoryW((scratch / L"file").c_str(), nullptr));
  ASSERT_TRUE(test_support::write_file(scratch / L"file\\quenwick.exe", ""));
  ASSERT_TRUE(CreateDirectoryW((scratch / L"folder").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((scratch / L"folder\\quenwick.exe").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((scratch / L"empty").c_str(), nullptr));

  EXPECT_TRUE(has_installation(utf8(scratch / L"file")));
  EXPECT_TRUE(has_installation(utf8(scratch / L"file\\")));
  EXPECT_TRUE(has_installation(utf8(scratch / L"folder")));
  EXPECT_FALSE(has_installation(utf8(scratch / L"empty")));
  EXPECT_FALSE(has_installation(utf8(scratch / L"missing")));
  EXPECT_FALSE(has_installation(""));
}

}  // namespace
}  // namespace quenwick
