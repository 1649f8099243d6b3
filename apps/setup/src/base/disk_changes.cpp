#include "base/disk_changes.h"

namespace quenwick {

// The product only reports; nothing is counted or kept.
void note_disk_change(DiskChange, std::wstring_view, std::wstring_view) noexcept {}

}  // namespace quenwick
