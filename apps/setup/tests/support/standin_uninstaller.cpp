// A stand-in for quenwick-uninstall.exe, small enough to ship in the sample payload. It accepts
// the two command lines the uninstall entry registers, the program path alone and the same with
// " /S", and exits 0; any other argument makes it exit 2. It removes nothing.
//
// When the environment variable QUENWICK_STANDIN_TRACE names a file, it appends one line to it:
// "uninstall" or "uninstall /S" for an accepted command line, "rejected <command line>"
// otherwise. It writes nothing else anywhere.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void trace(const std::wstring& line) {
  wchar_t path[32768];
  const DWORD length = GetEnvironmentVariableW(L"QUENWICK_STANDIN_TRACE", path, 32768);
  if (length == 0 || length >= 32768) return;
  const HANDLE file =
      CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return 2;
  std::wstring outcome;
  if (count == 1) {
    outcome = L"uninstall";
  } else if (count == 2 && std::wstring(arguments[1]) == L"/S") {
    outcome = L"uninstall /S";
  }
  LocalFree(arguments);
  if (outcome.empty()) {
    trace(std::wstring(L"rejected ") + GetCommandLineW());
    return 2;
  }
  trace(outcome);
  return 0;
}
