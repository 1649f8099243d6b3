#include "uninstall/removal.h"

#include <windows.h>

#include <array>
#include <cstdint>

#include "base/changes.h"
#include "base/file_system.h"
#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "system/known_folders.h"
#include "system/registry.h"
#include "system/shortcut.h"

namespace quenwick {
namespace {

// The uninstaller's own file stays in use for a moment after its process has ended; a file that
// is still refused after this many pauses is reported as left.
constexpr int kInUseChecks = 40;
constexpr std::uint32_t kInUsePauseMs = 50;
// How long the copy waits for the first stage, which ends as soon as it has the verdict.
constexpr DWORD kFirstStageWaitMs = 60'000;

constexpr std::array kProgramFiles = {"quenwick.exe", "quenwick.old", "quenwick.new"};
constexpr std::array kUninstallerFiles = {"quenwick-uninstall.exe", "quenwick-uninstall.old",
                                          "quenwick-uninstall.new"};

bool is_gone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether nothing answers to the name any more. A name that cannot be looked up for another
// reason counts as still there.
bool name_is_gone(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return is_gone(error);
}

// Deletes one file of a fixed name; true only once the name is gone. A read-only file loses that
// attribute first. A file in use is asked again after a pause, `retries` times; so is a file
// whose delete the system reported as done while its name stays (another program still holds it
// open, or a folder that cannot be changed where the system's delete says nothing).
bool delete_file(const std::string& path, int retries, const Pause& pause) {
  const std::wstring wide = to_wide(path);
  for (int attempt = 0;; ++attempt) {
    bool refused = true;
    if (const std::expected<void, DWORD> deleted = quenwick::delete_file(wide); deleted) {
      if (name_is_gone(wide)) return true;
    } else {
      const DWORD error = deleted.error();
      if (is_gone(error)) return true;
      if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        // The attribute is not given back when the file stays: the removal keeps no undo.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            set_file_attributes(wide, attributes & ~FILE_ATTRIBUTE_READONLY) &&
            quenwick::delete_file(wide) && name_is_gone(wide)) {
          return true;
        }
      }
      refused = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    }
    if (!refused || attempt >= retries) return false;
    pause(kInUsePauseMs);
  }
}

void remove_shortcut(const std::optional<std::string>& path, const std::string& folder,
                     RemovalReport& report) {
  if (!path || !path_exists(*path)) return;
  // A shortcut of the same name that leads elsewhere is someone else's.
  const std::optional<std::string> target = shortcut_target(*path);
  if (!target || !points_into(*target, folder)) return;
  if (!delete_file(*path, 0, system_pause)) report.left.push_back(*path);
}

void remove_key(std::string_view sub_key, RemovalReport& report) {
  if (!delete_user_key_tree(sub_key)) {
    report.left.push_back(std::string("HKEY_CURRENT_USER\\") + std::string(sub_key));
  }
}

}  // namespace

bool is_recorded_installation(const std::string& folder) {
  const std::optional<std::string> recorded =
      read_user_registry_string(kUninstallKeyPath, "InstallLocation");
  return recorded && !folder.empty() &&
         same_folder(without_device_prefix(*recorded), without_device_prefix(folder));
}

bool points_into(const std::string& target, const std::string& folder) {
  const std::optional<std::string> parent = parent_folder(without_device_prefix(target));
  return parent && same_folder(*parent, without_device_prefix(folder));
}

RemovalPlaces system_removal_places() {
  return RemovalPlaces{start_menu_shortcut_path, desktop_shortcut_path, system_pause};
}

RemovalReport remove_installation(const std::string& folder, RestartManager& processes,
                                  const RemovalPlaces& places) {
  RemovalReport report;
  // Whatever the answer, the program files below are asked for themselves.
  (void)close_running_app(folder, processes, places.pause);

  for (const char* name : kProgramFiles) {
    const std::string path = join_path(folder, name);
    if (!delete_file(path, kInUseChecks, places.pause)) report.left.push_back(path);
  }
  if (!report.left.empty()) {
    report.program_left = true;
    return report;
  }

  remove_shortcut(places.start_menu_shortcut(), folder, report);
  remove_shortcut(places.desktop_shortcut(), folder, report);

  // The keys go only while they still describe this installation (a setup run meanwhile may
  // have installed Quenwick elsewhere).
  if (is_recorded_installation(folder)) {
    remove_key(kUninstallKeyPath, report);
    remove_key(kSettingsKeyPath, report);
  }
  return report;
}

void remove_uninstaller(const std::string& folder, HANDLE first_stage, RemovalReport& report,
                        const RemovalPlaces& places) {
  if (first_stage) (void)WaitForSingleObject(first_stage, kFirstStageWaitMs);
  for (const char* name : kUninstallerFiles) {
    const std::string path = join_path(folder, name);
    if (!delete_file(path, kInUseChecks, places.pause)) report.left.push_back(path);
  }

  // Only an empty folder can be removed: a file of the user's keeps it.
  if (const std::expected<void, DWORD> removed = remove_folder(to_wide(folder)); !removed) {
    const DWORD error = removed.error();
    if (error == ERROR_DIR_NOT_EMPTY) {
      report.folder_kept = true;
    } else if (!is_gone(error)) {
      report.left.push_back(folder);
    }
  }
}

}  // namespace quenwick
