/*
 * Builds small folder trees in a scratch directory and checks what the code under test makes of
 * them. has_installation answers yes or no, while installation_in tells the program, its set-aside
 * copy and nothing apart. The second test puts both questions to the same folders, so the two
 * answers cannot drift apart. Paths are built in UTF-16 and handed over as UTF-8.
 */
#include "system/installation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // A directory with the program's name counts as well: that the name exists decides, not what
  // kind of entry it is, so this has to be a folder.
  ASSERT_TRUE(CreateDirectoryW((scratch / L"folder\\quenwick.exe").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((scratch / L"empty").c_str(), nullptr));

  EXPECT_TRUE(has_installation(utf8(scratch / L"file")));
  EXPECT_TRUE(has_installation(utf8(scratch / L"file\\")));
  EXPECT_TRUE(has_installation(utf8(scratch / L"folder")));
  EXPECT_FALSE(has_installation(utf8(scratch / L"empty")));
  EXPECT_FALSE(has_installation(utf8(scratch / L"missing")));
  EXPECT_FALSE(has_installation(""));
}

// The program file counts first; without it, only its set-aside copy still makes an installation
// (an update ended between its two moves). Other leftovers do not.
TEST(InstallationInTest, ProgramSetAsideCopyOrNothing) {
  ScratchFolder scratch;
  const struct {
    const char* name;
    std::vector<const wchar_t*> files;
    Installation expected;
  } cases[] = {
      {"program", {L"quenwick.exe"}, Installation::Program},
      {"program and set-aside copy", {L"quenwick.exe", L"quenwick.old"}, Installation::Program},
      {"set-aside copy only", {L"quenwick.old"}, Installation::SetAsideProgram},
      {"uninstaller and new file only",
       {L"quenwick-uninstall.exe", L"quenwick.new"},
       Installation::None},
      {"empty", {}, Installation::None},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Numbered subfolders 1 to 5 keep the cases apart: a file left from one case would change the
    // answer of the next.
    const std::wstring folder = scratch / std::to_wstring(++index);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    for (const wchar_t* file : c.files) {
      ASSERT_TRUE(test_support::write_file(folder + L"\\" + file, "x"));
    }
    EXPECT_EQ(installation_in(utf8(folder)), c.expected) << c.name;
    // The set-aside copy alone is where the two part: installation_in reports SetAsideProgram,
    // has_installation false.
    EXPECT_EQ(has_installation(utf8(folder)), c.expected == Installation::Program) << c.name;
  }
  EXPECT_EQ(installation_in(utf8(scratch / L"missing")), Installation::None);
}

}  // namespace
}  // namespace quenwick
