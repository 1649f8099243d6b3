#include "system/installation.h"

#include "base/file_system.h"
#include "base/paths.h"
#include "base/product.h"

namespace quenwick {

bool has_installation(const std::string& folder) {
  return path_exists(join_path(folder, kProgramFileName));
}

}  // namespace quenwick
