// Stands in for an installed quenwick.exe that the setup starts: writes its command line and its
// working directory, one a line in UTF-8, to the file that QUENWICK_LAUNCH_PROBE_OUT names, and
// exits. The file appears whole (written beside it, then renamed).
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t out[32768];
  if (GetEnvironmentVariableW(L"QUENWICK_LAUNCH_PROBE_OUT", out, 32768) == 0) return 1;
  wchar_t folder[32768];
  const DWORD length = GetCurrentDirectoryW(32768, folder);
  const std::wstring text = std::wstring(GetCommandLineW()) + L"\n" + std::wstring(folder, length);

  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  const std::wstring partial = std::wstring(out) + L".partial";
  const HANDLE file =
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(partial.c_str(), out, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
