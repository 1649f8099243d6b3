#include "main/system_services.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "scratch.h"
#include "base/file_system.h"
#include "system/registry.h"
#include "ui/folder_change.h"
#include "ui/folder_picker.h"
#include "ui/install_situation.h"

namespace quenwick {
namespace {

using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;

bool record(const char* value, const std::string& data) {
  const std::wstring wide = to_wide(data);
  return RegSetKeyValueW(HKEY_CURRENT_USER, to_wide(kUninstallKeyPath).c_str(),
                         to_wide(value).c_str(), REG_SZ, wide.c_str(),
                         static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::string utf8(const std::wstring& path) {
  return to_utf8(path);
}

TEST(SystemDialogServicesTest, SituationFromTheFolderAndTheUninstallEntry) {
  ScratchUserRegistry registry;
  ASSERT_TRUE(registry.ok());
  ScratchFolder scratch;
  const std::string recorded = utf8(scratch / L"Recorded");
  const std::string other = utf8(scratch / L"Other");
  const std::string empty = utf8(scratch / L"Empty");
  for (const std::string& folder : {recorded, other, empty}) {
    ASSERT_TRUE(CreateDirectoryW(to_wide(folder).c_str(), nullptr));
  }
  ASSERT_TRUE(test_support::write_file(to_wide(recorded) + L"\\quenwick.exe", ""));
  ASSERT_TRUE(test_support::write_file(to_wide(other) + L"\\quenwick.exe", ""));
  // Recorded with other letter case and a trailing separator: still the same folder.
  ASSERT_TRUE(record("InstallLocation", ascii_lower(recorded) + "\\"));
  ASSERT_TRUE(record("DisplayVersion", "0.4.2"));

  SystemDialogServices services;
  const auto situation = [&](const std::string& folder) {
    return classify_install(folder, services.has_installation(folder), services);
  };
  EXPECT_EQ(situation(recorded),
            (InstallSituation{InstallKind::UpdateOlderVersion, "0.4.2", false}));
  // The entry belongs to another folder: no version is known for this one.
  EXPECT_EQ(situation(other),
            (InstallSituation{InstallKind::UpdateNoRecordedVersion, std::nullopt, false}));
  EXPECT_EQ(situation(empty), (InstallSituation{InstallKind::FreshInstall, std::nullopt, false}));

  ASSERT_TRUE(record("DisplayVersion", "0.4.48.0"));
  EXPECT_EQ(situation(recorded).kind, InstallKind::ReinstallSameVersion);
}

TEST(FolderRulesOnDiskTest, PickedFolderHoldingTheProgramIsKept) {
  ScratchFolder scratch;
  ASSERT_TRUE(CreateDirectoryW((scratch / L"Chat").c_str(), nullptr));
  ASSERT_TRUE(test_support::write_file(scratch / L"Chat\\quenwick.exe", ""));
  ASSERT_TRUE(CreateDirectoryW((scratch / L"Games").c_str(), nullptr));
  SystemDialogServices services;
  const auto has = [&](const std::string& folder) { return services.has_installation(folder); };

  EXPECT_EQ(folder_for_picked(utf8(scratch / L"Chat"), has), utf8(scratch / L"Chat"));
  EXPECT_EQ(folder_for_picked(utf8(scratch / L"Games"), has), utf8(scratch / L"Games\\Quenwick"));
}

TEST(FolderRulesOnDiskTest, PickerOpensInTheNearestExistingFolder) {
  ScratchFolder scratch;
  ASSERT_TRUE(CreateDirectoryW((scratch / L"Apps").c_str(), nullptr));
  ASSERT_TRUE(test_support::write_file(scratch / L"file.txt", ""));

  EXPECT_EQ(picker_opening_folder(utf8(scratch / L"Apps\\Quenwick\\Later"), is_directory),
            utf8(scratch / L"Apps"));
  EXPECT_EQ(picker_opening_folder(utf8(scratch / L"Apps"), is_directory), utf8(scratch / L"Apps"));
  // A file is no folder to open in.
  EXPECT_EQ(picker_opening_folder(utf8(scratch / L"file.txt\\Quenwick"), is_directory),
            utf8(scratch.path()));
  EXPECT_EQ(picker_opening_folder("Q:\\Nowhere\\Quenwick", is_directory), std::nullopt);
}

}  // namespace
}  // namespace quenwick
