/*
 * Runs the removal against real files, shortcuts and registry keys in scratch places and compares
 * the report with what is still there. For each RemovalTest, SetUp lays out a whole installation,
 * the test alters it, remove() runs the removal, and the checks read the disk and the keys again.
 * Pauses are counted instead of waited for, so retries cost next to no time. The last two tests
 * need no installation: one is a table for points_into, the other compares window titles.
 */
#include "uninstall/removal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "base/win_handles.h"
#include "fake_restart_manager.h"
#include "scratch.h"
#include "standin_process.h"
#include "system/registry.h"
#include "system/run_lock.h"
#include "system/shortcut.h"
#include "ui/task_dialog.h"
#include "uninstall/folder_processes.h"
#include "uninstall/uninstall.h"

namespace quenwick {
namespace {

using test_support::exists;
using test_support::FakeRestartManager;
using test_support::RunningStandin;
using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;
using test_support::set_user_string;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Written out here and not taken from the product's constants, so that a changed key path there
// makes these tests fail.
constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick";
constexpr wchar_t kSettingsKey[] = L"Software\\Quenwick";

bool key_exists(const wchar_t* path) {
  UniqueKey key;
  return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// An installation as the setup leaves it, in a scratch folder and a scratch HKCU: both program
// files, the uninstall entry recording the folder, the settings key, and the two shortcuts in
// folders of their own.
class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp at once, so no key is written unless the scratch registry is
    // in place.
    ASSERT_TRUE(registry_.ok());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    place_installation();
  }

  void place_installation() {
    // The results are ignored because the folders may exist already: the device prefix test calls
    // this again after a removal, which leaves the two shortcut folders in place.
    CreateDirectoryW(folder().c_str(), nullptr);
    CreateDirectoryW(start_menu().c_str(), nullptr);
    CreateDirectoryW(desktop().c_str(), nullptr);
    for (const wchar_t* name : {L"quenwick.exe", L"quenwick-uninstall.exe"}) {
      ASSERT_TRUE(write_file(in_folder(name), "program"));
    }
    ASSERT_TRUE(set_user_string(kUninstallKey, L"InstallLocation", folder()));
    ASSERT_TRUE(set_user_string(kUninstallKey, L"DisplayName", L"Quenwick"));
    ASSERT_TRUE(set_user_string(kSettingsKey, L"AutoUpdate", L"0"));
    // A key below the settings key: a delete that works only on a key without subkeys would fail
    // here, so the whole tree has to go.
    ASSERT_TRUE(set_user_string(L"Software\\Quenwick\\Window", L"Left", L"10"));
    ASSERT_TRUE(create_shortcut(to_utf8(start_menu_link()), to_utf8(in_folder(L"quenwick.exe"))));
    ASSERT_TRUE(create_shortcut(to_utf8(desktop_link()), to_utf8(in_folder(L"quenwick.exe"))));
  }

  // The space and the letters outside ASCII test the UTF-8 conversions and the shortcut code with
  // the paths built on this one.
  std::wstring folder() const { return scratch_ / L"Quenwick Ünïcode"; }
  std::wstring in_folder(const wchar_t* name) const { return folder() + L"\\" + name; }
  std::wstring start_menu() const { return scratch_ / L"Programs"; }
  std::wstring desktop() const { return scratch_ / L"Desktop"; }
  std::wstring start_menu_link() const { return start_menu() + L"\\Quenwick.lnk"; }
  std::wstring desktop_link() const { return desktop() + L"\\Quenwick.lnk"; }

  RemovalPlaces places() {
    return RemovalPlaces{[this] { return std::optional(to_utf8(start_menu_link())); },
                         [this] { return std::optional(to_utf8(desktop_link())); },
                         [this](std::uint32_t) { ++pauses_; }};
  }

  // Both parts of the removal, as the copy runs them when no first stage is to be waited for.
  RemovalReport remove() {
    FolderProcesses processes(to_utf8(folder()), empty_rm_);
    RemovalReport report = remove_installation(to_utf8(folder()), processes, places());
    // A program file left behind skips the second part, since the uninstaller must stay for
    // another attempt. Both parts write to the same report.
    if (!report.program_left) remove_uninstaller(to_utf8(folder()), nullptr, report, places());
    return report;
  }

  ScratchUserRegistry registry_;
  ScratchFolder scratch_;
  // Lists nobody, as Wine's does, so that only the processes running the folder's program are
  // found.
  FakeRestartManager empty_rm_;
  int pauses_ = 0;
};

TEST_F(RemovalTest, RemovesEveryPieceOfTheInstallationAndTheEmptyFolder) {
  // Neither this file nor quenwick-uninstall.new is part of place_installation; they cover
  // leftover names from the two fixed lists.
  ASSERT_TRUE(write_file(in_folder(L"quenwick.old"), "old"));
  ASSERT_TRUE(write_file(in_folder(L"quenwick-uninstall.new"), "new"));
  // Starts with the settings key's name, so a removal by prefix instead of by exact key would be
  // caught.
  ASSERT_TRUE(set_user_string(L"Software\\Quenwick Other", L"Kept", L"1"));

  const RemovalReport report = remove();

  EXPECT_THAT(report.left, IsEmpty());
  EXPECT_FALSE(report.folder_kept);
  EXPECT_FALSE(exists(folder()));
  EXPECT_FALSE(exists(start_menu_link()));
  EXPECT_FALSE(exists(desktop_link()));
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_FALSE(key_exists(kSettingsKey));
  EXPECT_TRUE(key_exists(L"Software\\Quenwick Other"));
  EXPECT_TRUE(exists(start_menu()));
}

TEST_F(RemovalTest, KeepsTheUsersFilesAndFolderAndShortcutsThatLeadElsewhere) {
  ASSERT_TRUE(write_file(in_folder(L"notes.txt"), "mine"));
  // This name and quenwick-uninstall-1.exe only begin like the installation's own, and must
  // survive because whole names are matched.
  ASSERT_TRUE(CreateDirectoryW(in_folder(L"quenwick.exe.d").c_str(), nullptr));
  ASSERT_TRUE(write_file(in_folder(L"quenwick-uninstall-1.exe"), "mine too"));
  // A shortcut of the same name to another copy, and one to a folder below this one.
  const std::wstring other = scratch_ / L"Other";
  CreateDirectoryW(other.c_str(), nullptr);
  ASSERT_TRUE(create_shortcut(to_utf8(desktop_link()), to_utf8(other + L"\\quenwick.exe")));
  // points_into compares the target's parent, here quenwick.exe.d, with the folder, so a target
  // one level deeper does not count.
  ASSERT_TRUE(create_shortcut(to_utf8(start_menu_link()),
                              to_utf8(in_folder(L"quenwick.exe.d") + L"\\quenwick.exe")));

  const RemovalReport report = remove();

  EXPECT_THAT(report.left, IsEmpty());
  EXPECT_TRUE(report.folder_kept);
  EXPECT_FALSE(exists(in_folder(L"quenwick.exe")));
  EXPECT_FALSE(exists(in_folder(L"quenwick-uninstall.exe")));
  EXPECT_TRUE(exists(in_folder(L"notes.txt")));
  EXPECT_TRUE(exists(in_folder(L"quenwick.exe.d")));
  EXPECT_TRUE(exists(in_folder(L"quenwick-uninstall-1.exe")));
  EXPECT_TRUE(exists(desktop_link()));
  EXPECT_TRUE(exists(start_menu_link()));
  EXPECT_FALSE(key_exists(kUninstallKey));
}

TEST_F(RemovalTest, AProgramFileInUseKeepsEverythingElseForASecondAttempt) {
  // Held without delete sharing, as a scanner might: the delete is refused until it lets go.
  const UniqueHandle held(CreateFileW(in_folder(L"quenwick.exe").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  // kInUseChecks is 40, so the delete is tried 41 times with 40 pauses between, then given up.
  const RemovalReport report = remove();

  EXPECT_THAT(report.left, ElementsAre(to_utf8(in_folder(L"quenwick.exe"))));
  EXPECT_TRUE(report.program_left);
  EXPECT_GT(pauses_, 0) << "a file in use is asked again";
  EXPECT_TRUE(exists(in_folder(L"quenwick-uninstall.exe")));
  EXPECT_TRUE(exists(start_menu_link()));
  EXPECT_TRUE(exists(desktop_link()));
  EXPECT_TRUE(key_exists(kUninstallKey));
  EXPECT_TRUE(key_exists(kSettingsKey));
}

// Each kind of piece has its own way out: delete_file accepts a missing name, remove_shortcut
// returns when the path does not exist, and a missing key tree must not be reported.
TEST_F(RemovalTest, PiecesAlreadyGoneAreNoFailure) {
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey), ERROR_SUCCESS);
  ASSERT_TRUE(DeleteFileW(desktop_link().c_str()));
  ASSERT_TRUE(DeleteFileW(in_folder(L"quenwick.exe").c_str()));

  const RemovalReport report = remove();

  EXPECT_THAT(report.left, IsEmpty());
  EXPECT_FALSE(exists(folder()));
  EXPECT_FALSE(key_exists(kUninstallKey));
}

TEST_F(RemovalTest, KeysThatNoLongerRecordThisFolderStay) {
  // is_recorded_installation now answers false, which spares both keys; the files and shortcuts
  // are still removed, because remove_installation leaves that check on the folder to its caller.
  ASSERT_TRUE(set_user_string(kUninstallKey, L"InstallLocation", scratch_ / L"Elsewhere"));

  const RemovalReport report = remove();

  EXPECT_THAT(report.left, IsEmpty());
  EXPECT_FALSE(exists(folder()));
  EXPECT_TRUE(key_exists(kUninstallKey));
  EXPECT_TRUE(key_exists(kSettingsKey));
}

TEST_F(RemovalTest, ARunningQuenwickIsClosedFirstAndAnotherFoldersCopyIsLeftAlone) {
  const std::wstring other = scratch_ / L"Other";
  CreateDirectoryW(other.c_str(), nullptr);
  const std::wstring trace = scratch_ / L"trace.txt";
  const RunningStandin app(in_folder(L"quenwick.exe"), L"", trace);
  // Same file name in another folder: a search by name alone would find this one too.
  const RunningStandin elsewhere(other + L"\\quenwick.exe");
  ASSERT_TRUE(app.running());

  FolderProcesses processes(to_utf8(folder()), empty_rm_);
  EXPECT_THAT(find_app_processes(to_utf8(folder()), processes),
              ElementsAre(testing::Field(&AppProcess::id, app.id())));

  const RemovalReport report = remove();

  EXPECT_THAT(report.left, IsEmpty());
  EXPECT_TRUE(app.ended_within(10000));
  EXPECT_THAT(app.events(), ElementsAre("quit"));
  EXPECT_TRUE(elsewhere.running());
  EXPECT_FALSE(exists(folder()));
}

// The setup records the folder as it was given; the uninstaller's own path never has the prefix.
TEST_F(RemovalTest, AnInstallationRecordedWithADevicePrefixIsRemoved) {
  for (const wchar_t* prefix : {L"\\\\?\\", L"\\\\.\\"}) {
    SCOPED_TRACE(to_utf8(prefix));
    // The second round needs this, as the first has removed the installation.
    place_installation();
    ASSERT_TRUE(set_user_string(kUninstallKey, L"InstallLocation", prefix + folder()));
    ASSERT_TRUE(
        create_shortcut(to_utf8(desktop_link()), to_utf8(prefix + in_folder(L"quenwick.exe"))));
    // The entry has the prefix and folder() does not; both sides are stripped before they are
    // compared.
    ASSERT_TRUE(is_recorded_installation(to_utf8(folder())));

    const RemovalReport report = remove();

    EXPECT_THAT(report.left, IsEmpty());
    EXPECT_FALSE(exists(folder()));
    EXPECT_FALSE(exists(start_menu_link()));
    EXPECT_FALSE(exists(desktop_link()));
    EXPECT_FALSE(key_exists(kUninstallKey));
    EXPECT_FALSE(key_exists(kSettingsKey));
  }
}

TEST(PointsInto, OnlyATargetDirectlyInTheFolder) {
  struct Case {
    const char* target;
    const char* folder;
    bool inside;
  };
  // Quenwick2 catches a comparison by leading text, the sub folder a search at any depth, and the
  // bare file name a target without a parent folder. For "\\?\C:\Apps\Quenwick\quenwick.exe" the
  // first four characters go, the parent is C:\Apps\Quenwick, and it matches.
  const Case cases[] = {
      {"C:\\Apps\\Quenwick\\quenwick.exe", "C:\\Apps\\Quenwick", true},
      {"c:/apps/QUENWICK/quenwick.exe", "C:\\Apps\\Quenwick\\", true},
      {"C:\\Apps\\Quenwick2\\quenwick.exe", "C:\\Apps\\Quenwick", false},
      {"C:\\Apps\\Quenwick\\sub\\quenwick.exe", "C:\\Apps\\Quenwick", false},
      {"C:\\Apps\\quenwick.exe", "C:\\Apps\\Quenwick", false},
      {"quenwick.exe", "C:\\Apps\\Quenwick", false},
      {"\\\\?\\C:\\Apps\\Quenwick\\quenwick.exe", "C:\\Apps\\Quenwick", true},
      {"C:\\Apps\\Quenwick\\quenwick.exe", "\\\\.\\C:\\Apps\\Quenwick", true},
      {"\\\\?\\C:\\Apps\\Quenwick2\\quenwick.exe", "\\\\?\\C:\\Apps\\Quenwick", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(points_into(c.target, c.folder), c.inside) << c.target << " in " << c.folder;
  }
}

// A run that meets another one brings that run's window to the front by its title: the titles
// it looks for are the two programs' own.
TEST(RunLockWindows, AreTheSetupsAndTheUninstallersDialogs) {
  const std::wstring setup = to_wide(dialog_title());
  const std::wstring uninstall = to_wide(kUninstallTitle);
  // A title changed on one side only fails here; otherwise a second run would just not find the
  // window.
  EXPECT_THAT(kRunWindowTitles, testing::Contains(std::wstring_view(setup)));
  EXPECT_THAT(kRunWindowTitles, testing::Contains(std::wstring_view(uninstall)));
}

}  // namespace
}  // namespace quenwick
