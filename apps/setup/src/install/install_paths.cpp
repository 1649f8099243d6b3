#include "install/install_paths.h"

#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "system/uninstall_commands.h"

namespace quenwick {

std::vector<std::string> installation_paths(std::string_view folder) {
  std::vector<std::string> paths;
  for (const char* name : {kProgramFileName, kUninstallerFileName}) {
    const std::string path = join_path(folder, name);
    paths.push_back(path);
    paths.push_back(replace_extension(path, "new"));
    paths.push_back(replace_extension(path, "old"));
  }
  paths.push_back(fill_template("{},0", {join_path(folder, kProgramFileName)}));
  paths.push_back(uninstall_command_line(folder));
  paths.push_back(quiet_uninstall_command_line(folder));
  return paths;
}

bool installation_paths_fit(std::string_view folder) {
  for (const std::string& path : installation_paths(folder)) {
    if (to_wide(path).size() + 1 > kMaxPathUnits) return false;
  }
  return true;
}

}  // namespace quenwick
