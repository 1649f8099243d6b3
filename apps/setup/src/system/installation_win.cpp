/*
 * Sorts a folder by two file probes, the program file first and the set-aside name second, so a
 * folder holding both counts as Program.
 */
#include "system/installation.h"

#include "base/file_system.h"
#include "base/paths.h"
#include "base/product.h"

namespace quenwick {

Installation installation_in(const std::string& folder) {
  const std::string program = join_path(folder, kProgramFileName);
  if (path_exists(program)) return Installation::Program;
  if (path_exists(replace_extension(program, "old"))) return Installation::SetAsideProgram;
  return Installation::None;
}

bool has_installation(const std::string& folder) {
  // SetAsideProgram also answers false here.
  return installation_in(folder) == Installation::Program;
}

}  // namespace quenwick
