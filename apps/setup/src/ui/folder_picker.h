// The shell's folder picker (the file-open dialog in folder mode), opened over the task dialog.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quenwick {

// "Where should Quenwick be installed?", opened in `current_folder` or its nearest existing
// ancestor. The picked folder's file-system path; absent when the user cancels, on any failure
// of the picker, and for a path that is not well-formed UTF-16. Nothing is reported.
std::optional<std::string> pick_folder(HWND owner, const std::string& current_folder);

}  // namespace quenwick
