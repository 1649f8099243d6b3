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

#include "standin_trace.h"

namespace {

void trace(const std::wstring& line) {
  standin::append_trace_line(standin::trace_path(), line);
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
