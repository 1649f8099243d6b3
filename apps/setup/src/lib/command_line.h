// The command line: splitting the process command line into arguments and reading the
// install options from them. Parsing never fails; unknown arguments are ignored.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

struct InstallOptions {
  std::optional<std::string> install_folder;  // already made absolute
  bool silent = false;
  bool no_launch = false;
  bool no_desktop = false;

  bool operator==(const InstallOptions&) const = default;
};

// Makes a path absolute; absent when it cannot.
using MakeAbsolute = std::function<std::optional<std::wstring>(const std::wstring&)>;

// Reads the install options from the arguments after the program name.
InstallOptions parse_arguments(std::span<const std::wstring> arguments,
                               const MakeAbsolute& make_absolute);

// The process's own command line (GetCommandLineW) read into install options.
InstallOptions parse_command_line();

}  // namespace quenwick
