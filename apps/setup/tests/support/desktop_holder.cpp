// Keeps the desktop of a Wine prefix in use for the prefix's whole life, for the test harness:
//
//   desktop_holder
//
// Wine starts its desktop process (explorer.exe /desktop) for the first program that needs the
// desktop window, gives it that program's standard output and error, and ends it about a second
// after the last program using the desktop has ended. A test that reads a program's output to its
// end would then wait for as long as other programs keep the desktop busy. With one holder
// started before any test program, with its output going nowhere (/dev/null), the desktop
// process is started once, by the holder, and lives until the prefix's wineserver is stopped
// (`wineserver -k` ends the holder with it).
//
// The program returns once a holder is in place: it starts a copy of itself that attaches to
// the desktop and stays, and waits until that copy reports it is attached. A holder that already
// runs in the prefix is kept and no second one is started. Exit code 0 when a holder is in place,
// 1 when none could be started.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

// Named objects live in the prefix's wineserver, so the name is per prefix.
constexpr wchar_t kHolderMutex[] = L"Local\\QuenwickDesktopHolder";
constexpr wchar_t kHoldArgument[] = L"--hold";
// Only a bound for a copy that never reports; on a busy machine Wine can take many seconds to
// start a program and its desktop process.
constexpr DWORD kStartBoundMs = 300'000;

int hold(HANDLE ready) {
  // The process owns the name for its whole life; a second holder sees it and stands down.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kHolderMutex);
  const bool first = mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  // Asking for the desktop window attaches the process to the desktop and, when the desktop
  // process does not run yet, starts it with this process's standard handles.
  GetDesktopWindow();
  SetEvent(ready);
  CloseHandle(ready);
  if (!first) return 0;
  Sleep(INFINITE);
  return 0;
}

int start_holder() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE ready = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  if (ready == nullptr) return 1;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 1;
  std::wstring command = L"\"" + std::wstring(path) + L"\" " + kHoldArgument + L" " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(ready));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info)) {
    CloseHandle(ready);
    return 1;
  }
  CloseHandle(info.hThread);
  const HANDLE waits[] = {ready, info.hProcess};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, kStartBoundMs);
  CloseHandle(info.hProcess);
  CloseHandle(ready);
  return woken == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  const std::wstring arguments = command_line;
  const std::wstring hold_prefix = std::wstring(kHoldArgument) + L" ";
  if (arguments.rfind(hold_prefix, 0) == 0) {
    // The inherited event's handle value, as start_holder() wrote it.
    const std::uintptr_t value = std::wcstoull(arguments.c_str() + hold_prefix.size(), nullptr, 10);
    return hold(reinterpret_cast<HANDLE>(value));
  }
  return start_holder();
}
