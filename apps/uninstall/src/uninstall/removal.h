// Removing an installation of Quenwick from its folder: close a running Quenwick, delete the
// program files, the uninstaller's own files, the two shortcuts when they point into the folder,
// the uninstall entry and the settings key, and the folder once it is empty. Only those fixed
// names are ever touched: a file of the user's in the folder stays, and with it the folder.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/running_app.h"
#include "uninstall/uninstall.h"

namespace quenwick {

// Whether the uninstall entry records `folder` as Quenwick's install location (same_folder, with
// a "\\?\" or "\\.\" prefix taken as the same folder without it: the setup records the folder as
// it was given, and this program's own path never carries the prefix).
bool is_recorded_installation(const std::string& folder);

// Whether a shortcut's target lies directly in `folder` (same_folder of its parent folder, the
// prefixes as above).
bool points_into(const std::string& target, const std::string& folder);

// Where the uninstaller finds the shortcuts and waits; the system's in the product.
struct RemovalPlaces {
  std::function<std::optional<std::string>()> start_menu_shortcut;
  std::function<std::optional<std::string>()> desktop_shortcut;
  Pause pause = system_pause;
};
RemovalPlaces system_removal_places();

// Removes the installation in `folder`, which the caller has checked with
// is_recorded_installation, apart from the uninstaller itself: closes a running Quenwick, deletes
// the program files (quenwick.exe, quenwick.old, quenwick.new), then the shortcuts that lead into
// the folder and the keys. When a program file cannot be deleted, nothing else is removed, so
// that the uninstall entry still offers a second attempt. A file counts as deleted only once its
// name is gone. The thread must have COM initialised.
RemovalReport remove_installation(const std::string& folder, RestartManager& processes,
                                  const RemovalPlaces& places = system_removal_places());

// After remove_installation has removed the program: waits for `first_stage` (the process that
// started this copy, or null) to end, then deletes the uninstaller's own files and the folder
// once it is empty. What stays is added to `report`.
void remove_uninstaller(const std::string& folder, HANDLE first_stage, RemovalReport& report,
                        const RemovalPlaces& places = system_removal_places());

}  // namespace quenwick
