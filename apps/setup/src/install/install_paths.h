// The paths an installation writes or registers, and whether Windows can use every one of them:
// a program file, an uninstall command line or an icon path longer than MAX_PATH installs, but
// Installed apps then cannot start the uninstaller, so such a folder is refused before anything
// is made.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

// MAX_PATH: the UTF-16 code units of a path that every Windows call takes, its terminating NUL
// included.
inline constexpr std::size_t kMaxPathUnits = 260;

// Every path and command line the setup writes or registers for an installation in `folder`:
// both program files and their ".new" and ".old" names, the icon path and the two uninstall
// command lines of the uninstall entry.
std::vector<std::string> installation_paths(std::string_view folder);

// Whether each of installation_paths(folder) fits in MAX_PATH with its terminating NUL, counted
// in UTF-16 code units.
bool installation_paths_fit(std::string_view folder);

inline constexpr char kFolderTooLongMessage[] =
    "Couldn't install {} in {}: the folder's path is too long. Choose a shorter folder.";

}  // namespace quenwick
