/*
 * Checks how shell folders become UTF-8 paths, and how the shortcut paths and the default install
 * folder are derived from them. The fixture points Desktop and Programs elsewhere through the
 * redirected user registry, so the real shell lookup runs. The default install folder test needs
 * no fixture, as it passes in its own lookup functions.
 */
#include "system/known_folders.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;

// The shell reads the user's folders from HKCU, which the scratch registry redirects: each test
// gets folders of its own.
class KnownFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    // S_OK is required, not just success: a thread where COM is already initialised gives S_FALSE,
    // so TearDown has to undo this call before the next test.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  void redirect(const wchar_t* name, const std::wstring& folder) {
    ASSERT_TRUE(test_support::redirect_shell_folder(name, folder));
  }

  ScratchUserRegistry registry_;
  ScratchFolder folder_;
};

TEST_F(KnownFoldersTest, MissingFolderIsCreated) {
  // The folder does not exist yet, and its name holds a space, U+00F6 and the surrogate pair D83D
  // DE00 (U+1F600), so both the creation and the conversion to UTF-8 are exercised.
  const std::wstring desktop = folder_ / L"Desk \u00F6 \xD83D\xDE00";
  redirect(L"Desktop", desktop);
  EXPECT_EQ(known_folder_path(FOLDERID_Desktop), to_utf8(desktop));
  EXPECT_NE(GetFileAttributesW(desktop.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(KnownFoldersTest, ShortcutPathsEndInTheShortcutName) {
  redirect(L"Desktop", folder_ / L"Desktop");
  redirect(L"Programs", folder_ / L"Programs");
  EXPECT_EQ(desktop_shortcut_path(), to_utf8(folder_ / L"Desktop\\Quenwick.lnk"));
  EXPECT_EQ(start_menu_shortcut_path(), to_utf8(folder_ / L"Programs\\Quenwick.lnk"));
}

TEST_F(KnownFoldersTest, FolderThatCannotBeMadeIsAbsent) {
  // No drive Q: in the test prefix.
  redirect(L"Desktop", L"Q:\\Nowhere\\Desktop");
  redirect(L"Programs", L"Q:\\Nowhere\\Programs");
  EXPECT_EQ(known_folder_path(FOLDERID_Desktop), std::nullopt);
  EXPECT_EQ(desktop_shortcut_path(), std::nullopt);
  EXPECT_EQ(start_menu_shortcut_path(), std::nullopt);
}

TEST(DefaultInstallFolderTest, PerUserProgramsJoinedWithProductName) {
  // Answers for one folder id alone: a lookup of a different one gives nullopt and fails the
  // comparison below.
  const auto programs = [](const KNOWNFOLDERID& id) -> std::optional<std::string> {
    if (id != FOLDERID_UserProgramFiles) return std::nullopt;
    return "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\Programs";
  };
  EXPECT_EQ(default_install_folder(programs),
            "C:\\Users\\Zo\xC3\xAB\\AppData\\Local\\Programs\\Quenwick");
  const auto with_separator = [](const KNOWNFOLDERID&) -> std::optional<std::string> {
    return "C:\\Programs\\";
  };
  EXPECT_EQ(default_install_folder(with_separator), "C:\\Programs\\Quenwick");
  const auto none = [](const KNOWNFOLDERID&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(default_install_folder(none), std::nullopt);
}

}  // namespace
}  // namespace quenwick
