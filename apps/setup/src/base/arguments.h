// Windows command-line arguments: splitting a command line by the rules every Windows program's
// start-up code follows, and quoting one argument so that those rules give it back unchanged.
// Every wchar_t is one UTF-16 code unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

// Splits a Windows command line by Microsoft's documented rules and drops the program name.
std::vector<std::wstring> split_command_line(std::wstring_view command_line);

// One argument quoted so that the system's splitting rules give it back unchanged: in double
// quotation marks, with the backslashes before a quotation mark or the closing mark doubled.
std::wstring quote_argument(std::wstring_view argument);

}  // namespace quenwick
