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

bool is_directory(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace quenwick
