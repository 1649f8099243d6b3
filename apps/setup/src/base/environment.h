// The process's environment variables (GetEnvironmentVariableW): the proxy settings the download
// reads, and the settings of the test variants of the programs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quenwick {

// The variable's whole value; absent when it is not set. A variable set to the empty text is the
// empty text.
std::optional<std::wstring> environment_variable(const std::wstring& name);

// A variable that holds a number of milliseconds, as wcstoull reads it with nothing after it;
// absent when it is not set, empty or not such a number.
std::optional<std::chrono::milliseconds> environment_milliseconds(const std::wstring& name);

}  // namespace quenwick
