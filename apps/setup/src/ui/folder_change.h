// "Change folder…" on the confirm page: the rules that turn the folder the user picked into the
// new install folder, where the picker opens, and the renewal of the confirm page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/dialog_state.h"
#include "ui/page_handler.h"

namespace quenwick {

using FolderTest = std::function<bool(const std::string& folder)>;

// The picked folder itself when its last component is "quenwick" in any ASCII letter case or it
// already holds an installation (`has_installation`); otherwise the picked folder joined with
// "Quenwick". A drive root has no last component.
std::string folder_for_picked(std::string_view picked, const FolderTest& has_installation);

// Where the picker opens: the current install folder or the nearest of its ancestors, up to the
// root, that `is_directory`; absent when none is (or the folder text is empty).
std::optional<std::string> picker_opening_folder(std::string_view current_folder,
                                                 const FolderTest& is_directory);

// Runs the folder picker over the dialog. When the user picks a folder, the state's install
// folder and installation-present flag are renewed and the confirm page is rebuilt for them;
// otherwise nothing changes.
void change_install_folder(PageContext& context, DialogState& state);

}  // namespace quenwick
