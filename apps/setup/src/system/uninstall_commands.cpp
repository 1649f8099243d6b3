/*
 * Builds the uninstaller's command lines; the quotes keep a path with spaces whole, and the quiet
 * form appends /S after them.
 */
#include "system/uninstall_commands.h"

#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"

namespace quenwick {

std::string uninstall_command_line(std::string_view folder) {
  return fill_template("\"{}\"", {join_path(folder, kUninstallerFileName)});
}

std::string quiet_uninstall_command_line(std::string_view folder) {
  return uninstall_command_line(folder) + " /S";
}

}  // namespace quenwick
