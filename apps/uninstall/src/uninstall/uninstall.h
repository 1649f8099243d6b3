// The uninstaller's decisions that need no Windows: what its command line asks for, the command
// line it hands its temporary copy, the name of that copy, and the texts of its pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/page_spec.h"

namespace quenwick {

// "Quenwick Uninstall", the title of every page of the uninstaller.
inline constexpr char kUninstallTitle[] = "Quenwick Uninstall";
inline constexpr std::int32_t kUninstallButton = 100;

// Exit codes: 0 removed; 1 not removed or not completely (what is left was reported unless
// silent); 2 a command line it does not understand; 1602 the user cancelled (the Windows
// installer's code for it, which package managers know); 1618 another run of the setup or the
// uninstaller did not end in time (kExitAnotherRunInProgress, system/run_lock.h).
inline constexpr int kExitIncomplete = 1;
inline constexpr int kExitBadCommandLine = 2;
inline constexpr int kExitCancelled = 1602;

// The two commands of the uninstaller. Started from the install folder (the uninstall entry's
// command lines: no argument, or "/S"), it hands the work to a copy of itself in the temporary
// folder and ends with the copy's result. The copy is told the folder, the handle on which to
// wait for the first stage's end, and the pipe on which it hands over its verdict.
struct UninstallCommand {
  bool silent = false;
  std::optional<std::string> folder;         // present for the copy
  std::optional<std::uint64_t> first_stage;  // the copy's inherited handle of the first stage
  std::optional<std::uint64_t> verdict;      // the copy's inherited write end of the verdict pipe

  bool is_copy() const { return folder.has_value(); }
  bool operator==(const UninstallCommand&) const = default;
};

inline constexpr wchar_t kFolderOption[] = L"--folder";
inline constexpr wchar_t kAfterOption[] = L"--after";
inline constexpr wchar_t kVerdictOption[] = L"--verdict";

// The arguments after the program name: none or "/S" (either case) for the first stage;
// "--folder FOLDER" with optionally "--after HANDLE", "--verdict HANDLE" and "/S", in any order,
// for the copy. Absent for anything else: an unknown, repeated or incomplete argument, an empty
// folder.
std::optional<UninstallCommand> read_uninstall_arguments(std::span<const std::wstring> arguments);

// The copy's command line: its own path, then the folder, the first stage's handle, the verdict
// pipe's handle and "/S".
std::wstring copy_command_line(std::wstring_view copy_path, std::wstring_view folder,
                               std::uint64_t first_stage, std::uint64_t verdict, bool silent);

// The verdict the copy hands to the first stage, which ends with it: the exit code of the run,
// as four little-endian bytes. Only 0 (removed), 1 (not removed, or not completely) and 1602
// (cancelled) are verdicts; anything else read from the pipe is absent.
inline constexpr std::size_t kVerdictSize = 4;
std::array<unsigned char, kVerdictSize> verdict_bytes(int code);
std::optional<int> read_verdict(std::span<const unsigned char> bytes);

// The same path without a "\\?\" or "\\.\" prefix before a drive ("\\?\C:\Q" is
// "C:\Q") or before UNC ("\\?\UNC\server\share" is "\\server\share"): Windows names one
// file by both. Any other path is returned unchanged.
std::string without_device_prefix(std::string_view path);

// "quenwick-uninstall-" + `random` + ".exe"; absent unless `random` is one or more ASCII letters
// and digits, so that no name can climb out of the temporary folder or miss the setup's clean-up.
std::optional<std::string> uninstaller_copy_name(std::string_view random);

// What a removal left behind: each path or registry key that could not be removed, and whether
// the program files are among them (then the rest of the installation was kept, so that the
// uninstaller can run again from Installed apps).
struct RemovalReport {
  std::vector<std::string> left;
  bool program_left = false;
  bool folder_kept = false;  // the folder holds files of the user's, so it stays

  bool complete() const { return left.empty(); }
};

// The pages. The confirm page's "Uninstall" is button 100, its "Cancel" button 2.
PageSpec confirm_uninstall_page(std::string_view folder, bool app_running);
PageSpec uninstalled_page(const RemovalReport& report, std::string_view folder);
PageSpec incomplete_page(const RemovalReport& report);
// A run that cannot begin: the error icon, the message and "Close" (button 1).
PageSpec cant_uninstall_page(std::string message);

inline constexpr char kNotThisInstallationMessage[] =
    "This uninstaller doesn't belong to the installation of Quenwick recorded for your account: "
    "{}";
inline constexpr char kUnknownCommandLineMessage[] =
    "Unknown command line. Uninstall Quenwick from Installed apps.";
inline constexpr char kCopyFailedMessage[] = "Couldn't start the uninstaller: {}";

}  // namespace quenwick
