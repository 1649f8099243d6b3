// The uninstaller's two stages meet here. The first stage, in the install folder, starts a copy
// of itself in the user's temporary folder, which does the work, so that no file in the folder
// stays in use by this process; it then waits for the copy's verdict and ends with it, so that
// whoever ran the registered command learns the result once the removal is over.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/win_handles.h"

namespace quenwick {

// The started copy: its process, and the read end of the pipe on which it hands over its verdict.
struct StartedCopy {
  UniqueHandle process;
  UniqueHandle verdict;
};

// Copies the running program to the temporary folder under a new name (never over an existing
// file), starts the copy with the folder, this process's handle (inherited, so that the copy can
// wait for this process to end), the write end of an anonymous pipe for its verdict (inherited;
// this process keeps no write end of its own) and "/S" when silent, in the temporary folder as
// its current folder. The error is the OS error text of the step that failed; a copy that was
// made but could not be started is deleted again.
[[nodiscard]] std::expected<StartedCopy, std::string> hand_off_to_copy(const std::string& folder,
                                                                       bool silent);

// The exit code the first stage ends with: the verdict the copy hands over, as soon as it comes;
// the copy's own exit code when it ends without one (it refused the folder, the user cancelled,
// it could not begin). Something on the pipe that is no verdict gives 1 (not removed, or not
// completely): the first stage never reports a removal it cannot vouch for.
int wait_for_verdict(const StartedCopy& copy);

// In the copy: hands `code` to the first stage over the pipe whose inherited handle the command
// line named, then closes it. A value that is no pipe handle of this process is neither written
// to nor closed; a first stage that has already ended is no failure.
void hand_over_verdict(std::optional<std::uint64_t> pipe, int code);

}  // namespace quenwick
