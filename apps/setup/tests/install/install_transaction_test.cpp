#include "install/install_transaction.h"

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "error_text.h"
#include "install_test_support.h"
#include "base/text.h"
#include "system/registry.h"
#include "system/shortcut.h"

namespace quenwick {
namespace {

using test_support::exists;
using test_support::PayloadArchive;
using test_support::read_file;
using test_support::RunningStandin;
using test_support::ScratchFolder;
using test_support::ScratchUserRegistry;
using test_support::write_archive;
using test_support::write_file;

TEST(EstimatedSizeTest, WholeKibOfBothMembers) {
  const struct {
    std::uint64_t program, uninstaller;
    std::uint32_t kib;
  } cases[] = {
      {10'000'000, 1'000'000, 10'742},       {1023, 0, 0}, {1023, 1, 1}, {0, 0, 0},
      {0xFFFF'FFFF, 0xFFFF'FFFF, 0x7F'FFFF},
  };
  for (const auto& c : cases) {
    PayloadFiles files;
    files.program.uncompressed_size = c.program;
    files.uninstaller.uncompressed_size = c.uninstaller;
    EXPECT_EQ(estimated_size_kib(files), c.kib) << c.program << " + " << c.uninstaller;
  }
}

// The target a shell link points at, read back through the shell; absent when unreadable.
std::optional<std::string> shortcut_target(const std::wstring& file) {
  Microsoft::WRL::ComPtr<IShellLinkW> link;
  Microsoft::WRL::ComPtr<IPersistFile> persist;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(link.GetAddressOf()))) ||
      FAILED(link.As(&persist)) || FAILED(persist->Load(file.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  wchar_t target[MAX_PATH * 2] = {};
  link->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  return to_utf8(target);
}

// Reports the given process as a user of the watched files while it runs (Wine's Restart
// Manager always answers with an empty list). `on_query` runs at the start of every query.
class FakeRestartManager final : public RestartManager {
 public:
  HANDLE process = nullptr;
  DWORD process_id = 0;
  FILETIME start_time{};
  std::function<void()> on_query = [] {};

  DWORD start_session(DWORD* session, wchar_t* key) override {
    on_query();
    *session = 1;
    key[0] = L'\0';
    return ERROR_SUCCESS;
  }
  DWORD register_files(DWORD, std::span<const wchar_t* const>) override { return ERROR_SUCCESS; }
  DWORD get_list(DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO* processes, DWORD*) override {
    const bool running = process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    *needed = running ? 1 : 0;
    if (*count < *needed) return ERROR_MORE_DATA;
    *count = *needed;
    if (running) {
      processes[0] = RM_PROCESS_INFO{};
      processes[0].Process.dwProcessId = process_id;
      processes[0].Process.ProcessStartTime = start_time;
    }
    return ERROR_SUCCESS;
  }
  DWORD end_session(DWORD) override { return ERROR_SUCCESS; }
};

class InstallTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    redirect_shell_folder(L"Desktop", desktop_);
    redirect_shell_folder(L"Programs", programs_);
    program_ = testing::sample_bytes(300'000, 1);
    uninstaller_ = testing::sample_bytes(5'000, 2);
    archive_ = write_archive(
        payload_, L"payload.zip",
        {{"quenwick.exe", program_, 8},
         {"quenwick-uninstall.exe", uninstaller_, 8},
         test_support::damaged_member("damaged quenwick.exe", program_),
         test_support::damaged_member("damaged quenwick-uninstall.exe", uninstaller_)});
    parent_ = root_ / L"Apps";
    folder_ = parent_ + L"\\Quenwick";
  }
  void TearDown() override { CoUninitialize(); }

  void redirect_shell_folder(const wchar_t* name, const std::wstring& folder) {
    ASSERT_TRUE(test_support::redirect_shell_folder(name, folder));
  }

  // A volatile uninstall parent key: the non-volatile uninstall entry cannot be created in it.
  void block_uninstall_entry() {
    UniqueKey key;
    ASSERT_EQ(RegCreateKeyExW(
                  HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                  nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              0);
  }

  PayloadFiles files(const char* program = "quenwick.exe",
                     const char* uninstaller = "quenwick-uninstall.exe") const {
    return PayloadFiles{archive_.path, archive_.entry(program), archive_.entry(uninstaller)};
  }

  InstallOutcome install(const PayloadFiles& payload, bool desktop = true, bool close = false,
                         RestartManager& rm = system_restart_manager(),
                         const RegistryValueWriter& write = set_registry_value) {
    return run_install_transaction(payload, InstallRequest{to_utf8(folder_), desktop, close},
                                   status_, 700, TransactionSystem{rm, write});
  }

  std::wstring program_file() const { return folder_ + L"\\quenwick.exe"; }
  std::wstring uninstaller_file() const { return folder_ + L"\\quenwick-uninstall.exe"; }
  std::wstring start_menu_shortcut() const { return programs_ + L"\\Quenwick.lnk"; }
  std::wstring desktop_shortcut() const { return desktop_ + L"\\Quenwick.lnk"; }

  std::optional<std::string> uninstall_value(const wchar_t* name) const {
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick", name,
                     RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS) {
      return to_utf8(text);
    }
    DWORD number = 0;
    size = sizeof number;
    if (RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick", name,
                     RRF_RT_REG_DWORD, nullptr, &number, &size) == ERROR_SUCCESS) {
      return std::to_string(number);
    }
    return std::nullopt;
  }

  // A Start-menu shortcut that an installation in another folder made.
  void make_other_installations_shortcut() {
    ASSERT_TRUE(create_shortcut(to_utf8(start_menu_shortcut()), "D:\\Other\\quenwick.exe"));
  }

  void set_uninstall_value(const wchar_t* name, const std::wstring& text) {
    ASSERT_TRUE(test_support::set_user_string(
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick", name, text));
  }

  bool uninstall_key_exists() const {
    UniqueKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER,
                         L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick", 0,
                         KEY_READ, key.put()) == ERROR_SUCCESS;
  }

  ScratchUserRegistry registry_;
  ScratchFolder payload_, root_, shell_;
  const std::wstring desktop_ = shell_ / L"Desktop";
  const std::wstring programs_ = shell_ / L"Programs";
  std::wstring parent_, folder_;
  PayloadArchive archive_;
  std::string program_, uninstaller_;
  JobStatus status_;
};

TEST_F(InstallTransactionTest, CancelBeforeTheStartTouchesNothing) {
  request_cancel(status_);
  EXPECT_EQ(install(files()), InstallOutcome::cancelled());
  EXPECT_FALSE(exists(parent_));
  EXPECT_FALSE(exists(start_menu_shortcut()));
  EXPECT_EQ(uninstall_value(L"InstallLocation"), std::nullopt);
}

TEST_F(InstallTransactionTest, FreshInstallationPlacesEverything) {
  EXPECT_EQ(install(files()), InstallOutcome::success());
  EXPECT_EQ(read_file(program_file()), program_);
  EXPECT_EQ(read_file(uninstaller_file()), uninstaller_);
  EXPECT_FALSE(exists(folder_ + L"\\quenwick.new"));
  EXPECT_FALSE(exists(folder_ + L"\\quenwick-uninstall.new"));
  EXPECT_EQ(shortcut_target(start_menu_shortcut()), to_utf8(program_file()));
  EXPECT_EQ(shortcut_target(desktop_shortcut()), to_utf8(program_file()));
  EXPECT_EQ(uninstall_value(L"InstallLocation"), to_utf8(folder_));
  EXPECT_EQ(uninstall_value(L"EstimatedSize"), std::to_string((300'000 + 5'000) >> 10));
  EXPECT_EQ(status_.progress(), 1000u);
}

TEST_F(InstallTransactionTest, WithoutDesktopFlagTheDesktopIsLeftAlone) {
  CreateDirectoryW(desktop_.c_str(), nullptr);
  ASSERT_TRUE(write_file(desktop_shortcut(), "the user's own file"));
  EXPECT_EQ(install(files(), /*desktop=*/false), InstallOutcome::success());
  EXPECT_EQ(read_file(desktop_shortcut()), "the user's own file");

  DeleteFileW(desktop_shortcut().c_str());
  EXPECT_EQ(install(files(), /*desktop=*/false), InstallOutcome::success());
  EXPECT_FALSE(exists(desktop_shortcut()));
}

TEST_F(InstallTransactionTest, DesktopShortcutThatCannotBeWrittenDoesNotFail) {
  // A folder where the shortcut file would go: the shell cannot save over it.
  ASSERT_TRUE(CreateDirectoryW(desktop_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(desktop_shortcut().c_str(), nullptr));
  EXPECT_EQ(install(files()), InstallOutcome::success());
  EXPECT_EQ(shortcut_target(start_menu_shortcut()), to_utf8(program_file()));
}

TEST_F(InstallTransactionTest, FailedFreshInstallationIsTakenAway) {
  struct Case {
    const char* name;
    const char* program;
    const char* uninstaller;
    std::function<void()> prepare;
    std::string message;  // exact, or the start of a message ending in a Windows error text
    const char* code;     // the Windows error code of that text, or null for an exact message
  };
  const std::string damaged =
      fill_template("This installer is damaged ({}). Download it again.", {kArchiveDamagedText});
  const Case cases[] = {
      {"damaged program member", "damaged quenwick.exe", "quenwick-uninstall.exe", [] {}, damaged,
       nullptr},
      {"damaged uninstaller member", "quenwick.exe", "damaged quenwick-uninstall.exe", [] {},
       damaged, nullptr},
      {"no Start menu folder", "quenwick.exe", "quenwick-uninstall.exe",
       [this] { redirect_shell_folder(L"Programs", L"Q:\\Nowhere\\Programs"); },
       "Couldn't find the Start menu folder.", nullptr},
      {"Start-menu shortcut cannot be written", "quenwick.exe", "quenwick-uninstall.exe",
       [this] {
         DeleteFileW(start_menu_shortcut().c_str());
         CreateDirectoryW(start_menu_shortcut().c_str(), nullptr);
       },
       "Couldn't create the Start menu shortcut: ", "0x80070005"},
      {"uninstall entry cannot be written", "quenwick.exe", "quenwick-uninstall.exe",
       [this] { block_uninstall_entry(); },
       "Couldn't add Quenwick to Installed apps: ", "0x800703FD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_.set_progress(700);
    CreateDirectoryW(programs_.c_str(), nullptr);
    make_other_installations_shortcut();
    c.prepare();

    const InstallOutcome outcome = install(files(c.program, c.uninstaller));
    ASSERT_TRUE(outcome.is_failed());
    if (c.code) {
      EXPECT_THAT(outcome.message(), ::testing::StartsWith(c.message));
      EXPECT_TRUE(
          test_support::is_message_then_code(outcome.message().substr(c.message.size()), c.code));
    } else {
      EXPECT_EQ(outcome.message(), c.message);
    }
    EXPECT_LT(status_.progress(), 1000u);

    EXPECT_FALSE(exists(folder_));  // empty, so removed
    EXPECT_TRUE(exists(parent_));   // parents made on the way stay
    EXPECT_FALSE(exists(desktop_shortcut()));
    if (GetFileAttributesW(start_menu_shortcut().c_str()) != FILE_ATTRIBUTE_DIRECTORY) {
      // Another installation's shortcut of the same name survives, also when this run had
      // written over it.
      EXPECT_EQ(shortcut_target(start_menu_shortcut()), "D:\\Other\\quenwick.exe");
    }
    EXPECT_FALSE(uninstall_key_exists());

    // Undo this case's obstacle for the next one.
    RemoveDirectoryW(start_menu_shortcut().c_str());
    DeleteFileW(desktop_shortcut().c_str());
    redirect_shell_folder(L"Programs", programs_);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  }
}

// A fresh installation that fails after both shortcuts and part of the uninstall entry were
// written takes away what it made and puts back what it wrote over: no program file, no
// shortcut or uninstall entry of its own, and another installation's shortcuts and entry as
// they were.
TEST_F(InstallTransactionTest, LateFailureTakesAwayOnlyWhatThisRunMade) {
  // A real registry error (invalid handle) for one value in the middle of the entry.
  const RegistryValueWriter failing_writer = [](HKEY key, std::string_view name, DWORD type,
                                                std::span<const std::byte> data) {
    return set_registry_value(name == "UninstallString" ? nullptr : key, name, type, data);
  };
  const std::string other_program = "D:\\Other\\quenwick.exe";
  for (const bool other_installation : {false, true}) {
    SCOPED_TRACE(other_installation ? "another installation's shortcuts and entry"
                                    : "nothing there before");
    std::optional<std::string> start_menu_before, desktop_before;
    if (other_installation) {
      ASSERT_TRUE(create_shortcut(to_utf8(start_menu_shortcut()), other_program));
      ASSERT_TRUE(create_shortcut(to_utf8(desktop_shortcut()), other_program));
      start_menu_before = read_file(start_menu_shortcut());
      desktop_before = read_file(desktop_shortcut());
      set_uninstall_value(L"DisplayVersion", L"0.4.2");
      set_uninstall_value(L"InstallLocation", L"D:\\Other");
      set_uninstall_value(L"UninstallString", L"\"D:\\Other\\quenwick-uninstall.exe\"");
    }

    const InstallOutcome outcome =
        install(files(), true, false, system_restart_manager(), failing_writer);

    ASSERT_TRUE(outcome.is_failed());
    EXPECT_THAT(outcome.message(),
                ::testing::StartsWith("Couldn't add Quenwick to Installed apps: "));
    EXPECT_FALSE(exists(folder_));
    if (other_installation) {
      EXPECT_EQ(read_file(start_menu_shortcut()), start_menu_before);
      EXPECT_EQ(read_file(desktop_shortcut()), desktop_before);
      EXPECT_EQ(uninstall_value(L"DisplayVersion"), "0.4.2");
      EXPECT_EQ(uninstall_value(L"InstallLocation"), "D:\\Other");
      EXPECT_EQ(uninstall_value(L"UninstallString"), "\"D:\\Other\\quenwick-uninstall.exe\"");
      EXPECT_EQ(uninstall_value(L"DisplayIcon"), std::nullopt);
      EXPECT_EQ(uninstall_value(L"EstimatedSize"), std::nullopt);
    } else {
      EXPECT_FALSE(exists(start_menu_shortcut()));
      EXPECT_FALSE(exists(desktop_shortcut()));
      EXPECT_FALSE(uninstall_key_exists());
    }
  }
}

// The rollback of a fresh installation deletes a program file only while it is the very file
// this run placed. Here another run moves its own quenwick.exe over the one this run placed
// (while this run writes the uninstall entry, which then fails): that file stays, and this run's
// uninstaller, which nobody replaced, goes.
TEST_F(InstallTransactionTest, RollbackLeavesAProgramFileThatAnotherRunPutInItsPlace) {
  const std::string others = "another run's quenwick.exe";
  const std::wstring staged = folder_ + L"\\quenwick.other";
  const RegistryValueWriter replacing_writer = [&](HKEY key, std::string_view name, DWORD type,
                                                   std::span<const std::byte> data) {
    if (name != "UninstallString") return set_registry_value(key, name, type, data);
    EXPECT_TRUE(write_file(staged, others));
    EXPECT_TRUE(MoveFileExW(staged.c_str(), program_file().c_str(), MOVEFILE_REPLACE_EXISTING));
    return set_registry_value(nullptr, name, type, data);  // a real failure: invalid handle
  };

  const InstallOutcome outcome =
      install(files(), true, false, system_restart_manager(), replacing_writer);

  ASSERT_TRUE(outcome.is_failed());
  EXPECT_THAT(outcome.message(),
              ::testing::StartsWith("Couldn't add Quenwick to Installed apps: "));
  EXPECT_EQ(read_file(program_file()), others);
  EXPECT_FALSE(exists(uninstaller_file()));
  EXPECT_FALSE(exists(start_menu_shortcut()));
  EXPECT_FALSE(uninstall_key_exists());
}

// A folder whose paths or uninstall command lines would not fit in MAX_PATH is refused before
// anything is made; a folder one character shorter installs.
TEST_F(InstallTransactionTest, FolderTooLongForWindowsIsRefusedBeforeAnythingIsMade) {
  // The quiet uninstall command line is the folder and 28 more characters, NUL included 29.
  const std::wstring base = parent_ + L"\\";
  const std::wstring too_long = base + std::wstring(232 - base.size(), L'q');
  const std::wstring longest = base + std::wstring(231 - base.size(), L'q');

  const InstallOutcome refused = run_install_transaction(
      files(), InstallRequest{to_utf8(too_long), true, false}, status_, 700);
  EXPECT_EQ(refused,
            InstallOutcome::failed(fill_template(
                "Couldn't install Quenwick in {}: the folder's path is too long. Choose a shorter "
                "folder.",
                {to_utf8(too_long)})));
  EXPECT_FALSE(exists(parent_));
  EXPECT_FALSE(exists(start_menu_shortcut()));
  EXPECT_FALSE(uninstall_key_exists());
  EXPECT_EQ(status_.progress(), 0u);

  EXPECT_EQ(
      run_install_transaction(files(), InstallRequest{to_utf8(longest), true, false}, status_, 700),
      InstallOutcome::success());
  EXPECT_EQ(read_file(longest + L"\\quenwick-uninstall.exe"), uninstaller_);
  EXPECT_EQ(uninstall_value(L"QuietUninstallString"),
            "\"" + to_utf8(longest) + "\\quenwick-uninstall.exe\" /S");
  EXPECT_EQ(uninstall_value(L"QuietUninstallString")->size() + 1, 260u);
}

TEST_F(InstallTransactionTest, FailedFreshInstallationKeepsTheFolderOfOtherFiles) {
  ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  ASSERT_TRUE(write_file(folder_ + L"\\notes.txt", "mine"));
  redirect_shell_folder(L"Programs", L"Q:\\Nowhere\\Programs");
  EXPECT_EQ(install(files()), InstallOutcome::failed("Couldn't find the Start menu folder."));
  EXPECT_FALSE(exists(program_file()));
  EXPECT_FALSE(exists(uninstaller_file()));
  EXPECT_EQ(read_file(folder_ + L"\\notes.txt"), "mine");
}

TEST_F(InstallTransactionTest, CancelWhileClosingTheAppRollsBackFreshInstallation) {
  // An earlier version still runs from its set-aside copy; the user cancels while the setup
  // waits for it to close. The request is seen before the first chunk of quenwick.exe.
  ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  CreateDirectoryW(programs_.c_str(), nullptr);
  make_other_installations_shortcut();
  RunningStandin old_copy(folder_ + L"\\quenwick.old");
  FakeRestartManager rm;
  rm.on_query = [this] { request_cancel(status_); };

  EXPECT_EQ(install(files(), true, /*close=*/true, rm), InstallOutcome::cancelled());
  EXPECT_FALSE(exists(program_file()));
  EXPECT_FALSE(exists(folder_ + L"\\quenwick.new"));
  EXPECT_EQ(shortcut_target(start_menu_shortcut()), "D:\\Other\\quenwick.exe");
  EXPECT_TRUE(exists(folder_));  // it still holds quenwick.old
}

// An update that fails keeps what it placed. A folder that holds only the set-aside program (an
// update ended between its two moves) holds an installation too: the run that completes it
// deletes that copy once the new program is in place, and a failure afterwards must not take
// the new one away, or no program would be left.
TEST_F(InstallTransactionTest, FailedUpdateIsNotUndone) {
  struct Case {
    const char* name;
    const wchar_t* previous_program;
    const char* uninstaller;
    std::function<void()> prepare;
    bool uninstaller_replaced;
  };
  const Case cases[] = {
      {"damaged uninstaller member", L"quenwick.exe", "damaged quenwick-uninstall.exe", [] {},
       false},
      {"uninstall entry cannot be written", L"quenwick.exe", "quenwick-uninstall.exe",
       [this] { block_uninstall_entry(); }, true},
      {"only the set-aside program, damaged uninstaller member", L"quenwick.old",
       "damaged quenwick-uninstall.exe", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
    DeleteFileW(program_file().c_str());
    ASSERT_TRUE(write_file(folder_ + L"\\" + c.previous_program, "previous program"));
    ASSERT_TRUE(write_file(uninstaller_file(), "previous uninstaller"));
    c.prepare();

    EXPECT_TRUE(install(files("quenwick.exe", c.uninstaller)).is_failed());
    EXPECT_EQ(read_file(program_file()), program_);
    EXPECT_EQ(read_file(uninstaller_file()),
              c.uninstaller_replaced ? uninstaller_ : "previous uninstaller");
    if (c.uninstaller_replaced) {
      EXPECT_EQ(shortcut_target(start_menu_shortcut()), to_utf8(program_file()));
      EXPECT_EQ(shortcut_target(desktop_shortcut()), to_utf8(program_file()));
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  }
}

// The message names the install folder and the error of the folder that could not be made; and
// as nothing was placed, nothing is deleted, not even a file that the install folder's name
// would point at: with an empty folder name, the current folder's quenwick-uninstall.exe.
TEST_F(InstallTransactionTest, FolderThatCannotBeMadeNamesItself) {
  ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
  ASSERT_TRUE(write_file(folder_, "a file in the way"));
  ASSERT_TRUE(write_file(root_ / L"quenwick-uninstall.exe", "not ours"));
  wchar_t current[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, current);
  ASSERT_TRUE(SetCurrentDirectoryW(root_.path().c_str()));
  // What the system says when asked to make a folder in the root of a drive that does not
  // exist (no drive Q: in the test prefix): the error of Q:\Apps\Quenwick is that of Q:\Apps.
  ASSERT_FALSE(CreateDirectoryW(L"Q:\\Apps", nullptr));
  const DWORD missing_drive = GetLastError();
  const struct {
    std::wstring folder;
    unsigned long error;
  } cases[] = {
      {folder_, ERROR_ALREADY_EXISTS},
      // The parent is the file in the way: its error, not the child's "path not found".
      {folder_ + L"\\Sub", ERROR_ALREADY_EXISTS},
      {L"Q:\\Apps\\Quenwick", missing_drive},
      {L"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.folder));
    const InstallOutcome outcome = run_install_transaction(
        files(), InstallRequest{to_utf8(c.folder), true, false}, status_, 700);
    ASSERT_TRUE(outcome.is_failed());
    EXPECT_THAT(outcome.message(),
                ::testing::StartsWith(fill_template("Couldn't create {}: ", {to_utf8(c.folder)})));
    EXPECT_TRUE(test_support::ends_with_os_error(outcome.message(), c.error));
  }
  SetCurrentDirectoryW(current);
  EXPECT_EQ(read_file(folder_), "a file in the way");
  EXPECT_EQ(read_file(root_ / L"quenwick-uninstall.exe"), "not ours");
  EXPECT_FALSE(exists(start_menu_shortcut()));
}

TEST_F(InstallTransactionTest, ExistingFolderNamedWithATrailingSeparator) {
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr), ERROR_SUCCESS);
  const std::string with_separator = to_utf8(folder_) + "\\";
  EXPECT_EQ(
      run_install_transaction(files(), InstallRequest{with_separator, false, false}, status_, 700),
      InstallOutcome::success());
  EXPECT_EQ(read_file(program_file()), program_);
  EXPECT_EQ(uninstall_value(L"InstallLocation"), with_separator);
  EXPECT_EQ(uninstall_value(L"DisplayIcon"), to_utf8(program_file()) + ",0");
}

TEST_F(InstallTransactionTest, RunningAppIsClosedOnlyWhenAsked) {
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr), ERROR_SUCCESS);
  {
    RunningStandin running(program_file());
    FakeRestartManager rm;
    EXPECT_EQ(install(files(), true, /*close=*/false, rm), InstallOutcome::success());
    EXPECT_TRUE(running.running());
    EXPECT_TRUE(exists(folder_ + L"\\quenwick.old"));  // set aside while it runs
  }
  DeleteFileW((folder_ + L"\\quenwick.old").c_str());

  RunningStandin running(program_file());
  FakeRestartManager rm;
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, running.id()));
  rm.process = process.get();
  rm.process_id = running.id();
  rm.start_time = running.start_time();
  EXPECT_EQ(install(files(), true, /*close=*/true, rm), InstallOutcome::success());
  EXPECT_TRUE(running.ended_within(0));
  EXPECT_FALSE(exists(folder_ + L"\\quenwick.old"));
  EXPECT_EQ(read_file(program_file()), program_);
}

}  // namespace
}  // namespace quenwick
