/*
 * Handles a change of install folder: the picker's result becomes an install folder, the state is
 * renewed for it and the confirm page is rebuilt. The two path rules receive their file-system
 * checks as functions, so they touch no disk themselves.
 */
#include "ui/folder_change.h"

#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "ui/confirm_page.h"

namespace quenwick {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The last component, separators at the end ignored. A drive root such as "D:\" reads as "D:",
// which never names the product folder.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const size_t separator = path.find_last_of("\\/");
  // "C:\Apps\Quenwick\" gives "Quenwick"; text without a separator is returned whole.
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::string folder_for_picked(std::string_view picked, const FolderTest& has_installation) {
  const std::string picked_text(picked);
  // The name is tested first, so a folder already called after the product is taken without asking
  // the system, and no second product folder is nested inside it.
  if (ascii_lower(last_component(picked)) == "quenwick") return picked_text;
  if (has_installation(picked_text)) return picked_text;
  return join_path(picked, kProductName);
}

std::optional<std::string> picker_opening_folder(std::string_view current_folder,
                                                 const FolderTest& is_directory) {
  std::optional<std::string> folder;
  if (!current_folder.empty()) folder = std::string(current_folder);
  // Climbs one parent at a time and ends when parent_folder has no more to give.
  for (; folder; folder = parent_folder(*folder)) {
    if (is_directory(*folder)) return folder;
  }
  return std::nullopt;
}

void change_install_folder(PageContext& context, DialogState& state) {
  DialogServices& services = state.services();
  const std::optional<std::string> picked =
      services.pick_folder(context.window(), state.install_folder);
  if (!picked) return;
  state.install_folder = folder_for_picked(
      *picked, [&](const std::string& folder) { return services.has_installation(folder); });
  // Asked again for the final folder, which may be a subfolder of the one picked. Both fields must
  // be set before build_confirm_page reads them.
  state.installation_present = services.has_installation(state.install_folder);
  context.navigate(build_confirm_page(state));
}

}  // namespace quenwick
