// The uninstaller's entry point. Started from the install folder (the uninstall entry's command
// lines), it checks that the folder is the recorded installation, hands the work to a copy of
// itself in the temporary folder and ends with that copy's verdict; the copy asks for
// confirmation unless silent, removes the installation and reports what is left.
#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "system/run_lock.h"
#include "system/running_app.h"
#include "ui/task_dialog.h"
#include "uninstall/folder_processes.h"
#include "uninstall/hand_off.h"
#include "uninstall/removal.h"
#include "uninstall/uninstall.h"

namespace quenwick {
namespace {

int refuse(bool silent, std::string message, int exit_code = kExitIncomplete) {
  if (!silent) (void)show_page(cant_uninstall_page(std::move(message)));
  return exit_code;
}

// The first stage, in the install folder: nothing is removed here. It ends with the copy's
// result (0 removed, 1 not removed or not completely, 1602 cancelled), so that whoever ran the
// registered command learns it, and only once the removal is over.
int run_first_stage(bool silent) {
  const std::optional<std::string> program = running_program_path();
  const std::optional<std::string> folder = program ? parent_folder(*program) : std::nullopt;
  if (!folder || !is_recorded_installation(*folder)) {
    return refuse(silent, fill_template(kNotThisInstallationMessage, {folder.value_or("")}));
  }
  const std::expected<StartedCopy, std::string> copy = hand_off_to_copy(*folder, silent);
  if (!copy) return refuse(silent, fill_template(kCopyFailedMessage, {copy.error()}));
  return wait_for_verdict(*copy);
}

// The copy in the temporary folder: the folder it was given is acted on only when it is the
// installation that the uninstall entry records.
int run_copy(const UninstallCommand& command) {
  // One run of the setup or the uninstaller at a time: taken before the recorded installation is
  // read and held until this process ends, after the last removal. A run that gives way to the
  // other run's window, now in front, changes nothing and ends with 0; one that waited in vain,
  // or found the lock's name taken by someone else, ends with 1618 (another installation in
  // progress).
  const std::expected<RunLock, RunLockFailure> lock = take_run_lock(command.silent);
  if (!lock) {
    if (lock.error() == RunLockFailure::GaveWay) return 0;
    return refuse(command.silent, kAnotherRunInProgressMessage, kExitAnotherRunInProgress);
  }

  // The inherited handle of the first stage, owned from here on; a value that is no handle of
  // this process makes the wait below fail at once.
  const UniqueHandle first_stage(
      command.first_stage
          ? reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(*command.first_stage))
          : nullptr);
  const std::optional<std::wstring> absolute = full_path_name(to_wide(*command.folder));
  const std::string folder = absolute ? to_utf8(*absolute) : std::string();
  if (!absolute || !is_recorded_installation(folder)) {
    return refuse(command.silent, fill_template(kNotThisInstallationMessage, {*command.folder}));
  }

  FolderProcesses processes(folder);
  if (!command.silent) {
    const bool running = !find_app_processes(folder, processes).empty();
    if (show_page(confirm_uninstall_page(folder, running)) != kUninstallButton) {
      return kExitCancelled;
    }
  }
  RemovalReport report = remove_installation(folder, processes);
  // The first stage ends with this verdict: Quenwick is removed (or what is left is known) once
  // the program files, the shortcuts and the keys are dealt with. The uninstaller's own file
  // can go only after the first stage has ended; should it stay, the verdict stands (nothing of
  // Quenwick but that file is left, and no entry offers it) and the page lists it.
  hand_over_verdict(command.verdict, report.complete() ? 0 : kExitIncomplete);
  if (!report.program_left) remove_uninstaller(folder, first_stage.get(), report);
  if (!command.silent) {
    (void)show_page(report.complete() ? uninstalled_page(report, folder) : incomplete_page(report));
  }
  return report.complete() ? 0 : kExitIncomplete;
}

int run() {
  const std::vector<std::wstring> arguments = split_command_line(GetCommandLineW());
  const std::optional<UninstallCommand> command = read_uninstall_arguments(arguments);
  if (!command) {
    bool silent = false;
    for (const std::wstring& argument : arguments)
      silent = silent || ascii_lower(argument) == L"/s";
    return refuse(silent, kUnknownCommandLineMessage, kExitBadCommandLine);
  }
  // The result is ignored; COM is never uninitialised, the process simply ends.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return command->is_copy() ? run_copy(*command) : run_first_stage(command->silent);
}

}  // namespace
}  // namespace quenwick

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name: the copy runs from the temporary folder, where
  // anyone's files lie, so only System32 is searched from here on.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return quenwick::run();
}
