// The current user's own folders, asked of the shell (never built from environment variables):
// the per-user programs folder that holds the default install folder, the desktop and the Start
// menu's programs folder that hold the shortcuts. Nothing is cached.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <optional>
#include <string>

namespace quenwick {

// SHGetKnownFolderPath with KF_FLAG_CREATE, so a missing folder is created. Absent when the
// shell fails or the path is not well-formed UTF-16.
std::optional<std::string> known_folder_path(const KNOWNFOLDERID& id);

using KnownFolderResolver = std::function<std::optional<std::string>(const KNOWNFOLDERID& id)>;

// The per-user programs folder (FOLDERID_UserProgramFiles) joined with "Quenwick". `resolve` is
// known_folder_path except in tests: Wine does not know that folder.
std::optional<std::string> default_install_folder(
    const KnownFolderResolver& resolve = known_folder_path);

// The desktop (FOLDERID_Desktop) joined with "Quenwick.lnk".
std::optional<std::string> desktop_shortcut_path();

// The Start menu's programs folder (FOLDERID_Programs) joined with "Quenwick.lnk".
std::optional<std::string> start_menu_shortcut_path();

}  // namespace quenwick
