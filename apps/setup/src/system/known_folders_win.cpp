/*
 * Asks the shell for one of the user's folders and appends a fixed name to it. The three public
 * paths differ only in folder id and name and share one helper, so an absent folder gives an
 * absent path in each.
 */
#include "system/known_folders.h"

#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {
namespace {

std::optional<std::string> folder_joined(const KnownFolderResolver& resolve,
                                         const KNOWNFOLDERID& id, const char* name) {
  // The resolver is called on every request, so a folder moved meanwhile is seen.
  std::optional<std::string> folder = resolve(id);
  if (!folder) return std::nullopt;
  return join_path(*folder, name);
}

}  // namespace

std::optional<std::string> known_folder_path(const KNOWNFOLDERID& id) {
  // The shell may hand back a buffer even on failure: it is freed on every path.
  UniqueCoTaskString path;
  // A success code with a null buffer is treated as a failure too, so the conversion below has a
  // string to read.
  if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, path.put())) || !path) {
    return std::nullopt;
  }
  return to_utf8_strict(path.get());
}

std::optional<std::string> default_install_folder(const KnownFolderResolver& resolve) {
  return folder_joined(resolve, FOLDERID_UserProgramFiles, kProductName);
}

std::optional<std::string> desktop_shortcut_path() {
  return folder_joined(known_folder_path, FOLDERID_Desktop, kShortcutFileName);
}

std::optional<std::string> start_menu_shortcut_path() {
  return folder_joined(known_folder_path, FOLDERID_Programs, kShortcutFileName);
}

}  // namespace quenwick
