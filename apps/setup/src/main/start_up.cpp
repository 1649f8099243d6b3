/*
 * Pure decisions of the start-up: the costlier questions come in as callbacks, called only when
 * the earlier arguments leave the answer open.
 */
#include "main/start_up.h"

namespace quenwick {

std::optional<std::string> choose_install_folder(
    const std::optional<std::string>& command_line_folder,
    const std::optional<std::string>& recorded_installation,
    const std::function<std::optional<std::string>()>& default_folder) {
  if (command_line_folder) return command_line_folder;
  if (recorded_installation) return recorded_installation;
  return default_folder();
}

bool desktop_shortcut_flag(bool installation_present, bool no_desktop,
                           const std::function<bool()>& desktop_shortcut_exists) {
  // Without `no_desktop`, a fresh installation yields true here; with it, the result is false
  // either way.
  if (!installation_present || no_desktop) return !no_desktop;
  return desktop_shortcut_exists();
}

}  // namespace quenwick
