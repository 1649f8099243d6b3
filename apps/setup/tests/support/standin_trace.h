// The trace file of the stand-in programs: when the environment variable QUENWICK_STANDIN_TRACE
// names a file, each event appends one UTF-8 line to it. Nothing is written otherwise.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

inline std::wstring trace_path() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"QUENWICK_STANDIN_TRACE", path.data(),
                                               static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  return path;
}

inline void append_trace_line(const std::wstring& path, const std::wstring& line) {
  if (path.empty()) return;
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::wstring text = line + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace standin
