// The uninstaller's first stage: a copy of itself in the user's temporary folder, started with
// the install folder, does the work, so that no file in the folder stays in use by this process.
#pragma once

#include <expected>
#include <string>

namespace quenwick {

// Copies the running program to the temporary folder under a new name (never over an existing
// file), starts the copy with the folder, this process's handle (inherited, so that the copy can
// wait for this process to end) and "/S" when silent, in the temporary folder as its current
// folder. The error is the OS error text of the step that failed; a copy that was made but could
// not be started is deleted again.
[[nodiscard]] std::expected<void, std::string> hand_off_to_copy(const std::string& folder,
                                                                bool silent);

}  // namespace quenwick
