// The Windows half of the path rules: the system's own resolution of a path.
#include <windows.h>

#include "base/paths.h"

namespace quenwick {

std::optional<std::wstring> full_path_name(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length, L'\0');  // length includes the terminator when the buffer is too small
  }
  return std::nullopt;
}

}  // namespace quenwick
