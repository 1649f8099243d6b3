#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "main/start_up.h"
#include "main/start_up_win.h"
#include "scratch.h"

namespace quenwick {
namespace {

using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;

constexpr char kUrl[] = "https://localhost:47448/QuenwickPayload-0.4.48.zip";
constexpr char kSha256[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(UninstallerCopyNameTest, PrefixAndSuffixByteForByte) {
  const struct {
    const char* name;
    bool copy;
  } cases[] = {
      {"quenwick-uninstall-4711.exe", true},
      {"quenwick-uninstall-.exe", true},
      {"quenwick-uninstall-\xC3\xA9.exe", true},
      {"quenwick-uninstall.exe", false},  // no dash after "uninstall"
      {"quenwick-uninstall-1.EXE", false},
      {"Quenwick-Uninstall-1.exe", false},
      {"quenwick-uninstall-1.exe.txt", false},
      {"xquenwick-uninstall-1.exe", false},
      {"quenwick-uninstall-", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uninstaller_copy_name(c.name), c.copy) << c.name;
}

TEST(RemoveUninstallerCopiesTest, DeletesCopiesAndSparesTheRunningProgram) {
  ScratchFolder temp;
  for (const wchar_t* name :
       {L"quenwick-uninstall-4711.exe", L"quenwick-uninstall-.exe", L"quenwick-uninstall.exe",
        L"quenwick-uninstall-1.EXE", L"quenwick-uninstall-self.exe", L"other.exe"}) {
    ASSERT_TRUE(test_support::write_file(temp / name, ""));
  }
  ASSERT_TRUE(CreateDirectoryW((temp / L"quenwick-uninstall-folder.exe").c_str(), nullptr));

  // The running program named with other letter case and a forward slash: still itself.
  std::wstring self = temp / L"QUENWICK-UNINSTALL-SELF.EXE";
  self[self.rfind(L'\\')] = L'/';
  remove_uninstaller_copies(to_utf8(temp.path()), to_utf8(self));

  EXPECT_FALSE(exists(temp / L"quenwick-uninstall-4711.exe"));
  EXPECT_FALSE(exists(temp / L"quenwick-uninstall-.exe"));
  EXPECT_TRUE(exists(temp / L"quenwick-uninstall.exe"));
  EXPECT_TRUE(exists(temp / L"quenwick-uninstall-1.EXE"));
  EXPECT_TRUE(exists(temp / L"other.exe"));
  EXPECT_TRUE(exists(temp / L"quenwick-uninstall-folder.exe"));
  EXPECT_TRUE(exists(temp / L"quenwick-uninstall-self.exe"));

  // Without the running program's path nothing is spared.
  remove_uninstaller_copies(to_utf8(temp.path()), std::nullopt);
  EXPECT_FALSE(exists(temp / L"quenwick-uninstall-self.exe"));
}

TEST(RunningProgramPathTest, IsThisTestProgram) {
  const std::optional<std::string> path = running_program_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->ends_with("main_start_up_test.exe")) << *path;
}

class SettleStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    desktop_ = folders_ / L"Desktop";
    set_user_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                   L"Desktop", desktop_);
  }
  void TearDown() override { CoUninitialize(); }

  void set_user_value(const wchar_t* key_path, const wchar_t* name, const std::wstring& text) {
    ASSERT_TRUE(test_support::set_user_string(key_path, name, text));
  }
  void record_install_location(const std::wstring& folder) {
    set_user_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick",
                   L"InstallLocation", folder);
  }
  void make_installation(const std::wstring& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(test_support::write_file(folder + L"\\quenwick.exe", ""));
  }
  void make_desktop_shortcut() {
    CreateDirectoryW(desktop_.c_str(), nullptr);
    ASSERT_TRUE(test_support::write_file(desktop_ + L"\\Quenwick.lnk", ""));
  }

  [[nodiscard]] std::expected<StartUp, StartUpStop> settle(const InstallOptions& options,
                                                           std::string_view url = kUrl) {
    const std::string programs = to_utf8(folders_ / L"Programs");
    return settle_start_up(options, url, kSha256, [&](const KNOWNFOLDERID& id) {
      return id == FOLDERID_UserProgramFiles && has_programs_folder_
                 ? std::optional<std::string>(programs)
                 : std::nullopt;
    });
  }

  ScratchUserRegistry registry_;
  ScratchFolder folders_;
  std::wstring desktop_;
  bool has_programs_folder_ = true;
};

TEST_F(SettleStartUpTest, UnusableUrlEndsWithExitCode2) {
  const struct {
    const char* url;
    const char* message;
  } cases[] = {
      {"not a URL", kInvalidUrlMessage},
      {"http://localhost:47448/QuenwickPayload-0.4.48.zip", kUrlNotHttpsMessage},
      {"https://user:secret@localhost/QuenwickPayload-0.4.48.zip", kUrlNotHttpsMessage},
  };
  for (const auto& c : cases) {
    const auto result = settle(InstallOptions{}, c.url);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().exit_code, 2);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(SettleStartUpTest, PayloadDescriptorFromTheBuiltInValues) {
  const auto result = settle(InstallOptions{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->payload.url.href(), kUrl);
  EXPECT_EQ(result->payload.expected_sha256, kSha256);
  EXPECT_EQ(result->payload.expected_size, 24'553'884u);
}

TEST_F(SettleStartUpTest, InstallFolderByCommandLineThenRecordedInstallationThenDefault) {
  const std::wstring recorded = folders_ / L"Recorded";
  const std::wstring chosen = folders_ / L"Chosen";
  const std::string default_folder = to_utf8(folders_ / L"Programs\\Quenwick");

  // A recorded location without its program file is passed over.
  record_install_location(recorded + L"\\");
  auto result = settle(InstallOptions{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->install_folder, default_folder);
  EXPECT_FALSE(result->installation_present);

  // With it, the recorded text is used unchanged.
  make_installation(recorded);
  result = settle(InstallOptions{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->install_folder, to_utf8(recorded + L"\\"));
  EXPECT_TRUE(result->installation_present);

  // "--dir" wins even over a recorded installation, and holds none.
  InstallOptions options;
  options.install_folder = to_utf8(chosen);
  result = settle(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->install_folder, to_utf8(chosen));
  EXPECT_FALSE(result->installation_present);
}

// An update ended between setting the old program aside and moving the new one to its name
// leaves the folder with quenwick.old only: the folder is still found, so that the next run
// completes the installation there. Other leftovers do not count.
TEST_F(SettleStartUpTest, RecordedFolderHoldingOnlyTheSetAsideProgramIsUsed) {
  const std::wstring recorded = folders_ / L"Recorded";
  const std::string default_folder = to_utf8(folders_ / L"Programs\\Quenwick");
  ASSERT_TRUE(CreateDirectoryW(recorded.c_str(), nullptr));
  record_install_location(recorded);
  const struct {
    const wchar_t* file;
    std::string expected;
  } cases[] = {
      {L"quenwick-uninstall.exe", default_folder},
      {L"quenwick.new", default_folder},
      {L"quenwick.old", to_utf8(recorded)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test_support::write_file(recorded + L"\\" + c.file, "x"));
    const auto result = settle(InstallOptions{});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->install_folder, c.expected) << to_utf8(c.file);
    EXPECT_FALSE(result->installation_present);
  }
}

TEST_F(SettleStartUpTest, NoFolderAtAllEndsWithExitCode1) {
  has_programs_folder_ = false;
  const auto result = settle(InstallOptions{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().exit_code, 1);
  EXPECT_EQ(result.error().message, "Couldn't find your local Programs folder.");

  InstallOptions options;
  options.install_folder = to_utf8(folders_ / L"Chosen");
  EXPECT_TRUE(settle(options).has_value());
}

TEST_F(SettleStartUpTest, DesktopShortcutDefault) {
  const std::wstring installed = folders_ / L"Installed";
  const std::wstring empty = folders_ / L"Empty";
  make_installation(installed);
  // A program without an uninstall entry that records its folder: a first installation ended
  // after placing the program and before its shortcuts and entry were written.
  const std::wstring unfinished = folders_ / L"Unfinished";
  make_installation(unfinished);
  const struct {
    const char* name;
    const std::wstring* folder;
    bool no_desktop;
    bool shortcut_exists;
    bool expected;
  } cases[] = {
      {"fresh install", &empty, false, false, true},
      {"fresh install, --no-desktop", &empty, true, false, false},
      {"update, shortcut kept", &installed, false, true, true},
      {"update, shortcut deleted by the user", &installed, false, false, false},
      {"update with shortcut, --no-desktop", &installed, true, true, false},
      {"first installation ended part way", &unfinished, false, false, true},
      {"first installation ended part way, --no-desktop", &unfinished, true, false, false},
  };
  for (const auto& c : cases) {
    record_install_location(installed);
    DeleteFileW((desktop_ + L"\\Quenwick.lnk").c_str());
    if (c.shortcut_exists) make_desktop_shortcut();
    InstallOptions options;
    options.install_folder = to_utf8(*c.folder);
    options.no_desktop = c.no_desktop;
    const auto result = settle(options);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->desktop_shortcut, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quenwick
