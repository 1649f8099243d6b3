#include "ui/install_situation.h"

#include "lib/file_system.h"
#include "lib/paths.h"
#include "lib/product.h"

namespace quenwick {

bool has_installation(const std::string& folder) {
  return path_exists(join_path(folder, kProgramFileName));
}

}  // namespace quenwick
