#include <windows.h>

#include <vector>

#include "base/changes.h"
#include "base/file_system.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "main/start_up_win.h"
#include "payload/temp_file.h"
#include "system/installation.h"
#include "system/registry.h"

namespace quenwick {

void remove_uninstaller_copies(const std::string& folder,
                               const std::optional<std::string>& running_program) {
  WIN32_FIND_DATAW entry;
  const UniqueFindHandle find(FindFirstFileW(to_wide(join_path(folder, "*")).c_str(), &entry));
  if (!find) return;
  do {
    const std::string name = to_utf8(entry.cFileName);
    if (!is_uninstaller_copy_name(name)) continue;
    if (running_program && same_folder(join_path(folder, name), *running_program)) continue;
    // Deleted by the name as listed, which may not be well-formed UTF-16.
    const std::wstring path = to_wide(join_path(folder, "")) + entry.cFileName;
    // A copy that is still running stays.
    (void)delete_file(path);
  } while (FindNextFileW(find.get(), &entry));
}

void remove_stale_uninstaller_copies() {
  const std::expected<std::string, std::string> folder = temp_folder();
  if (!folder) return;
  remove_uninstaller_copies(*folder, running_program_path());
}

std::expected<StartUp, StartUpStop> settle_start_up(const InstallOptions& options,
                                                    std::string_view payload_url,
                                                    std::string_view payload_sha256,
                                                    const KnownFolderResolver& resolve) {
  std::expected<Url, std::string> url = check_payload_url(payload_url);
  if (!url) return std::unexpected(StartUpStop{kExitUnusableUrl, std::move(url.error())});

  StartUp start_up;
  start_up.options = options;
  start_up.payload =
      PayloadDescriptor{std::move(*url), std::string(payload_sha256), kExpectedPayloadSize};

  const std::optional<std::string> location =
      read_user_registry_string(kUninstallKeyPath, "InstallLocation");
  std::optional<std::string> recorded = location;
  if (recorded && installation_in(*recorded) == Installation::None) recorded.reset();
  std::optional<std::string> folder = choose_install_folder(
      options.install_folder, recorded, [&] { return default_install_folder(resolve); });
  if (!folder) return std::unexpected(StartUpStop{kExitNotInstalled, kNoProgramsFolderMessage});
  start_up.install_folder = std::move(*folder);

  start_up.installation_present = has_installation(start_up.install_folder);
  // The user has decided about the desktop shortcut only once an installation was completed:
  // its uninstall entry, written after the shortcuts, records this folder. A first installation
  // that was ended part way (its program placed, its shortcuts or its entry not yet) made no
  // decision, and the run that completes it makes the shortcut as a first installation would.
  const bool completed_here =
      start_up.installation_present && location && same_folder(*location, start_up.install_folder);
  start_up.desktop_shortcut = desktop_shortcut_flag(completed_here, options.no_desktop, [] {
    const std::optional<std::string> path = desktop_shortcut_path();
    return path && path_exists(*path);
  });
  return start_up;
}

}  // namespace quenwick
