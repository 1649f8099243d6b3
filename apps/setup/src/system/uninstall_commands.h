// The command lines that the uninstall entry registers for an installation: what Installed apps
// and package managers run to remove it.
#pragma once

#include <string>
#include <string_view>

namespace quenwick {

// UninstallString: the uninstaller's path in the folder, in double quotation marks.
std::string uninstall_command_line(std::string_view folder);

// QuietUninstallString: the same, then a space and "/S".
std::string quiet_uninstall_command_line(std::string_view folder);

}  // namespace quenwick
