#include "payload/install_transaction.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "lib/file_system.h"
#include "lib/os_error.h"
#include "lib/paths.h"
#include "lib/product.h"
#include "lib/text.h"
#include "payload/file_replacement.h"
#include "system/known_folders.h"
#include "system/registry.h"
#include "system/shortcut.h"

namespace quenwick {
namespace {

constexpr std::uint32_t kProgramEnd = 950;
constexpr std::uint32_t kUninstallerEnd = 980;
constexpr std::uint32_t kDone = 1000;

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Creates `folder` and every missing parent; a folder that exists already (a drive root
// included) is success. The error is the Windows error code of the failing creation (a file in
// the way gives ERROR_ALREADY_EXISTS).
DWORD create_folder_tree(std::wstring folder) {
  while (folder.size() > 1 && is_separator(folder.back()) && !folder.ends_with(L":\\")) {
    folder.pop_back();
  }
  if (is_directory(to_utf8(folder)) || CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 0) {
      // "C:\x" has the parent "C:\"; a parent that cannot be made leaves the original error.
      const std::wstring parent = folder.substr(0, folder[cut - 1] == L':' ? cut + 1 : cut);
      if (parent != folder && create_folder_tree(parent) == ERROR_SUCCESS) {
        if (CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
        error = GetLastError();
      }
    }
  }
  // Another process may have made it meanwhile.
  return is_directory(to_utf8(folder)) ? ERROR_SUCCESS : error;
}

// The steps after the folder exists; `start_menu_shortcut` is set once this run has written the
// Start-menu shortcut, so that a rollback removes only a shortcut of its own.
InstallOutcome place_files(const PayloadFiles& files, const std::string& folder,
                           bool desktop_shortcut, bool close_running, JobStatus& status,
                           std::uint32_t progress_start, RestartManager& restart_manager,
                           std::optional<std::string>& start_menu_shortcut) {
  if (close_running) close_running_app(folder, restart_manager);

  const std::string program = join_path(folder, kProgramFileName);
  InstallOutcome outcome = replace_file(files.archive_path, files.program, program, status,
                                        progress_start, kProgramEnd, true);
  if (!outcome.is_success()) return outcome;
  outcome =
      replace_file(files.archive_path, files.uninstaller, join_path(folder, kUninstallerFileName),
                   status, kProgramEnd, kUninstallerEnd, false);
  if (!outcome.is_success()) return outcome;

  const std::optional<std::string> start_menu = start_menu_shortcut_path();
  if (!start_menu) return InstallOutcome::failed("Couldn't find the Start menu folder.");
  if (auto created = create_shortcut(*start_menu, program); !created) {
    return InstallOutcome::failed(
        fill_template("Couldn't create the Start menu shortcut: {}", {created.error()}));
  }
  start_menu_shortcut = start_menu;

  if (desktop_shortcut) {
    // A missing desktop shortcut never fails an installation.
    if (const std::optional<std::string> desktop = desktop_shortcut_path()) {
      (void)create_shortcut(*desktop, program);
    }
  }

  if (auto written = write_uninstall_entry(folder, estimated_size_kib(files)); !written) {
    return InstallOutcome::failed(
        fill_template("Couldn't add Quenwick to Installed apps: {}", {written.error()}));
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  status.set_progress(kDone);
  return InstallOutcome::success();
}

// Takes a failed first installation away again. Every failure here is ignored.
void roll_back(const std::string& folder, const std::optional<std::string>& start_menu_shortcut) {
  DeleteFileW(to_wide(join_path(folder, kProgramFileName)).c_str());
  DeleteFileW(to_wide(join_path(folder, kUninstallerFileName)).c_str());
  // Only a shortcut this run wrote: one of the same name may belong to another installation.
  if (start_menu_shortcut) DeleteFileW(to_wide(*start_menu_shortcut).c_str());
  RemoveDirectoryW(to_wide(folder).c_str());  // only when empty
}

}  // namespace

std::uint32_t estimated_size_kib(const PayloadFiles& files) {
  const std::uint64_t kib =
      (files.program.uncompressed_size + files.uninstaller.uncompressed_size) >> 10;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(kib, std::numeric_limits<std::uint32_t>::max()));
}

InstallOutcome run_install_transaction(const PayloadFiles& files, const std::string& install_folder,
                                       bool desktop_shortcut, bool close_running_app,
                                       JobStatus& status, std::uint32_t progress_start,
                                       RestartManager& restart_manager) {
  if (status.cancel_requested()) return InstallOutcome::cancelled();
  const bool fresh = !path_exists(join_path(install_folder, kProgramFileName));

  std::optional<std::string> start_menu_shortcut;
  InstallOutcome outcome = InstallOutcome::success();
  if (const DWORD error = create_folder_tree(to_wide(install_folder)); error != ERROR_SUCCESS) {
    outcome = InstallOutcome::failed(
        fill_template("Couldn't create {}: {}", {install_folder, os_error_text(error)}));
  } else {
    outcome = place_files(files, install_folder, desktop_shortcut, close_running_app, status,
                          progress_start, restart_manager, start_menu_shortcut);
  }
  if (fresh && !outcome.is_success()) roll_back(install_folder, start_menu_shortcut);
  return outcome;
}

}  // namespace quenwick
