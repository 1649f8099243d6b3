// The Windows half of the start-up: the temporary folder, the running program's path, the
// registry and the known folders.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"  // running_program_path
#include "main/start_up.h"
#include "system/known_folders.h"

namespace quenwick {

// Deletes every file of `folder` named like an uninstaller copy, except `running_program`
// itself (same_folder of the full paths). Never fails and never reports.
void remove_uninstaller_copies(const std::string& folder,
                               const std::optional<std::string>& running_program);

// The same in the user's temporary folder, sparing the running program.
void remove_stale_uninstaller_copies();

// Checks the payload URL, builds the payload descriptor, chooses the install folder and settles
// the installation-present flag and the desktop-shortcut default. The registry's recorded
// location is read whatever the command line says, and used when it holds an installation
// (installation_in: the program, or only its set-aside copy, so that the next run completes an
// update that was ended between its two moves).
// `resolve` is known_folder_path except in tests: Wine knows no per-user programs folder.
[[nodiscard]] std::expected<StartUp, StartUpStop> settle_start_up(
    const InstallOptions& options, std::string_view payload_url, std::string_view payload_sha256,
    const KnownFolderResolver& resolve = known_folder_path);

}  // namespace quenwick
