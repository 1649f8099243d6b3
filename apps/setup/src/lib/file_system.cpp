#include "lib/file_system.h"

#include <windows.h>

#include "lib/text.h"
#include "lib/win_handles.h"

namespace quenwick {

bool path_exists(std::string_view path) {
  // No access rights are asked for, so a file that another process holds open (a running
  // program) can be queried too; backup semantics lets the same call open a folder.
  const UniqueHandle handle(
      CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(handle);
}

}  // namespace quenwick
