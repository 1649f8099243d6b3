// The confirm page: what the setup is about to do in the install folder (a first installation,
// an update, a reinstallation or a return to an older version), the download size, whether a
// running Quenwick will be closed, and the choices of folder and desktop shortcut.
#pragma once

#include <cstdint>

#include "ui/dialog_state.h"
#include "ui/install_situation.h"
#include "ui/page_spec.h"

namespace quenwick {

inline constexpr char kDesktopShortcutCheckbox[] = "Add a desktop shortcut";

// Whole mebibytes, rounded up: 24,553,884 bytes are 24 MB, 1,048,577 bytes are 2 MB.
std::uint64_t download_megabytes(std::uint64_t bytes);

// The page for a situation already known.
PageSpec confirm_page(const DialogState& state, const InstallSituation& situation);

// Works the install situation out afresh (the running check, then the recorded version; nothing
// is asked when no installation is present) and builds the page for it.
PageSpec build_confirm_page(const DialogState& state);

}  // namespace quenwick
