// The Windows half of the command line: the process command line and GetFullPathNameW.
#include "lib/command_line.h"

#include <windows.h>

namespace quenwick {

std::optional<std::wstring> full_path_name(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length, L'\0');  // length includes the terminator when the buffer is too small
  }
  return std::nullopt;
}

InstallOptions parse_command_line() {
  const std::vector<std::wstring> arguments = split_command_line(GetCommandLineW());
  return parse_arguments(arguments, full_path_name);
}

}  // namespace quenwick
