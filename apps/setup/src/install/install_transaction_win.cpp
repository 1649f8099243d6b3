#include "install/install_transaction.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <expected>
#include <limits>
#include <optional>
#include <vector>

#include "base/changes.h"
#include "base/file_system.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "install/file_replacement.h"
#include "install/install_paths.h"
#include "install/install_steps.h"
#include "system/installation.h"
#include "system/known_folders.h"
#include "system/registry.h"
#include "system/shortcut.h"

namespace quenwick {
namespace {

StepResult failed(std::string message, Undo undo = {}) {
  return StepResult{InstallOutcome::failed(std::move(message)), std::move(undo)};
}

// Every change of these steps is on the machine only through a change primitive, which hands
// back its undo: a failed or cancelled fresh installation takes away exactly what this run made
// and puts back what it wrote over, nothing else.

StepResult make_install_folder(const std::string& folder) {
  std::expected<Undo, DWORD> made = make_folder_tree(to_wide(folder));
  if (!made) {
    return failed(fill_template("Couldn't create {}: {}", {folder, os_error_text(made.error())}));
  }
  // The install folder, when this run made it, goes again while it is empty.
  return StepResult{InstallOutcome::success(), std::move(*made)};
}

// Replaces one program file. Its undo deletes the file only when no file stood at its place
// before, and only while it is still the file this run placed: another run or the user may have
// put another file at its name since, and a file whose identity the system could not say is
// left rather than risk deleting a file that is not this run's.
StepResult place_program_file(const PayloadFiles& files, const ArchiveEntry& entry,
                              const std::string& target, JobStatus& status, std::uint32_t start,
                              std::uint32_t end, CancelMode cancel) {
  const bool existed = path_exists(target);
  std::optional<FileIdentity> placed;
  StepResult result{
      replace_file(files.archive_path, entry, target, status, start, end, cancel, &placed), {}};
  if (result.outcome.is_success() && !existed && placed) {
    result.undo = undo_placement(to_wide(target), *placed);
  }
  return result;
}

StepResult make_start_menu_shortcut(const std::string& program) {
  const std::optional<std::string> path = start_menu_shortcut_path();
  if (!path) return failed("Couldn't find the Start menu folder.");
  std::expected<Undo, std::string> created = create_shortcut(*path, program);
  if (!created) {
    return failed(fill_template("Couldn't create the Start menu shortcut: {}", {created.error()}));
  }
  return StepResult{InstallOutcome::success(), std::move(*created)};
}

StepResult make_desktop_shortcut(const std::string& program) {
  const std::optional<std::string> path = desktop_shortcut_path();
  if (!path) return failed("Couldn't find the desktop folder.");
  std::expected<Undo, std::string> created = create_shortcut(*path, program);
  if (!created) return failed(created.error());
  return StepResult{InstallOutcome::success(), std::move(*created)};
}

// The uninstall entry. The undo of a key this run created deletes it, and its values with it;
// an existing key gets back the values it held (the undos of the values written, each through a
// handle of its own to the key, which stays open until that undo is run or dropped).
StepResult write_entry(const std::string& folder, std::uint32_t estimated_kib,
                       const RegistryValueWriter& write) {
  std::expected<UninstallKey, std::string> key = create_uninstall_key();
  if (!key) {
    return failed(fill_template("Couldn't add Quenwick to Installed apps: {}", {key.error()}));
  }
  UndoList values;
  const std::expected<void, std::string> written =
      write_uninstall_entry(key->key.get(), folder, estimated_kib, write, &values);
  Undo undo = key->created ? std::move(key->undo) : std::move(values).into_undo();
  if (!written) {
    return failed(fill_template("Couldn't add Quenwick to Installed apps: {}", {written.error()}),
                  std::move(undo));
  }
  return StepResult{InstallOutcome::success(), std::move(undo)};
}

// The steps of one installation, in the order they run. Every step that changes the machine is
// kept on an update.
std::vector<InstallStep> install_steps(const PayloadFiles& files, const InstallRequest& request,
                                       JobStatus& status, std::uint32_t progress_start,
                                       const TransactionSystem& system) {
  const std::string& folder = request.install_folder;
  const std::string program = join_path(folder, kProgramFileName);
  const std::string uninstaller = join_path(folder, kUninstallerFileName);
  std::vector<InstallStep> steps;
  steps.push_back(
      {"make the install folder", false, true, [&folder] { return make_install_folder(folder); }});
  if (request.close_running_app) {
    // Nothing to undo, and nothing it says counts: what still runs after the last closing stage
    // is set aside by the file replacement.
    steps.push_back({"close the running application", false, false, [&folder, &system] {
                       (void)close_running_app(folder, system.restart_manager);
                       return StepResult{};
                     }});
  }
  // A cancel request is honoured while quenwick.exe is written, never later.
  steps.push_back({"place quenwick.exe", false, true, [&files, program, &status, progress_start] {
                     return place_program_file(files, files.program, program, status,
                                               progress_start, ProgressPlan::kProgramEnd,
                                               CancelMode::Honoured);
                   }});
  steps.push_back({"place quenwick-uninstall.exe", false, true, [&files, uninstaller, &status] {
                     return place_program_file(files, files.uninstaller, uninstaller, status,
                                               ProgressPlan::kProgramEnd,
                                               ProgressPlan::kUninstallerEnd, CancelMode::Ignored);
                   }});
  steps.push_back({"Start-menu shortcut", false, true,
                   [program] { return make_start_menu_shortcut(program); }});
  if (request.desktop_shortcut) {
    // A missing desktop shortcut never fails an installation.
    steps.push_back(
        {"desktop shortcut", true, true, [program] { return make_desktop_shortcut(program); }});
  }
  steps.push_back({"uninstall entry", false, true, [&folder, &files, &system] {
                     return write_entry(folder, estimated_size_kib(files),
                                        system.write_registry_value);
                   }});
  steps.push_back({"tell the shell", false, false, [] {
                     SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
                     return StepResult{};
                   }});
  return steps;
}

}  // namespace

std::uint32_t estimated_size_kib(const PayloadFiles& files) {
  const std::uint64_t kib =
      (files.program.uncompressed_size + files.uninstaller.uncompressed_size) >> 10;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(kib, std::numeric_limits<std::uint32_t>::max()));
}

InstallOutcome run_install_transaction(const PayloadFiles& files, const InstallRequest& request,
                                       JobStatus& status, std::uint32_t progress_start,
                                       const TransactionSystem& system) {
  if (status.cancel_requested()) return InstallOutcome::cancelled();
  // A folder whose program files or uninstall command lines Windows could not use is refused
  // before anything is made: such an installation could not be started or uninstalled.
  if (!installation_paths_fit(request.install_folder)) {
    return InstallOutcome::failed(
        fill_template(kFolderTooLongMessage, {kProductName, request.install_folder}));
  }
  // A folder that holds the program, or only its set-aside copy (an update ended between its
  // two moves), holds an installation, which is never rolled back: completing it deletes that
  // copy once the new program is in place.
  const bool update = installation_in(request.install_folder) != Installation::None;

  std::vector<InstallStep> steps = install_steps(files, request, status, progress_start, system);
  InstallOutcome outcome = run_install_steps(steps, update);
  if (outcome.is_success()) status.set_progress(ProgressPlan::kDone);
  return outcome;
}

}  // namespace quenwick
