/*
 * Reads a variable into a buffer that grows until the value fits, and parses millisecond settings
 * on top of that read.
 */
#include "base/environment.h"

#include <windows.h>

#include <cwchar>

namespace quenwick {

std::optional<std::wstring> environment_variable(const std::wstring& name) {
  std::wstring value(256, L'\0');
  for (;;) {
    // Length 0 stands for both unset and empty, and success need not clear an older error.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // A value of 300 characters returns 301 here, then 300 on the next round, which fits.
    value.resize(length);  // the size it needs, its terminating null included
  }
}

std::optional<std::chrono::milliseconds> environment_milliseconds(const std::wstring& name) {
  const std::optional<std::wstring> value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  wchar_t* end = nullptr;
  const unsigned long long milliseconds = std::wcstoull(value->c_str(), &end, 10);
  if (*end != L'\0') return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace quenwick
