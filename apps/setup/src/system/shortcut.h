// Shell links (.lnk files) that start the installed program: target, working directory,
// description and icon, nothing else.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/undo.h"

namespace quenwick {

inline constexpr char kShortcutDescription[] = "Quenwick: a native Discord client";

// Writes `shortcut_path` (replacing an existing file) pointing at `target_path`, with the
// target's folder as working directory, kShortcutDescription and the target's first icon. The
// thread must have COM initialised. A failure is the failing step's Windows error text; nothing
// is written to disk before the last step. The undo deletes the shortcut, or writes back the
// file it replaced (save_shortcut).
[[nodiscard]] std::expected<Undo, std::string> create_shortcut(const std::string& shortcut_path,
                                                               const std::string& target_path);

// The full path of the file a shell link points at, read through its item ID list (which holds
// any Unicode name exactly); for a link without one (a target given with a device prefix such
// as \\?\, which the shell does not parse), the target as the link stores it. Absent when the
// file cannot be loaded as a shell link or its target is no file-system path. The thread must
// have COM initialised.
std::optional<std::string> shortcut_target(const std::string& shortcut_path);

}  // namespace quenwick
