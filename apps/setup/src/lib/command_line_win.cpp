// The Windows half of the command line: the process's own command line.
#include "lib/command_line.h"

#include <windows.h>

#include "base/arguments.h"
#include "base/paths.h"

namespace quenwick {

InstallOptions parse_command_line() {
  const std::vector<std::wstring> arguments = split_command_line(GetCommandLineW());
  return parse_arguments(arguments, full_path_name);
}

}  // namespace quenwick
