// A stand-in for the installed Quenwick, small enough to ship as quenwick.exe in a sample
// payload. It owns a hidden top-level window of class "QuenwickTrayWindow" and answers the
// registered "QuenwickQuit" message the way its mode says:
//
//   (no mode) or accept  answers 1 and exits; WM_CLOSE closes it
//   refuse               answers 0 and stays; WM_CLOSE closes it
//   ignore               answers 0 and stays; WM_CLOSE is ignored (only termination ends it)
//   hang                 never answers: stops pumping messages when asked to quit
//   destroy              destroys its window at once, answers 1 and exits
//
// Other programs in its place (a scanner, an indexer, an editor) hold files open:
//
//   hold PATH                  opens PATH for reading, sharing read, write and delete, and keeps
//                              it open until the process ends
//   hold-without-delete PATH   the same, sharing only read and write
//
// When the environment variable QUENWICK_STANDIN_TRACE names a file, it appends one line per
// event to it: "start <command line>\tin <current directory>", then "held" or "hold failed
// <error code>" before its window exists, "quit", "close". It writes nothing else anywhere.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "standin_trace.h"

namespace {

enum class Mode { Accept, Refuse, Ignore, Hang, Destroy };

Mode g_mode = Mode::Accept;
UINT g_quit_message = 0;
std::wstring g_trace_path;
std::wstring g_hold_path;
DWORD g_hold_sharing = 0;

void trace(const std::wstring& line) {
  standin::append_trace_line(g_trace_path, line);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == g_quit_message && g_quit_message != 0) {
    trace(L"quit");
    switch (g_mode) {
      case Mode::Accept:
        PostQuitMessage(0);
        return 1;
      case Mode::Hang:
        Sleep(INFINITE);
        return 0;
      case Mode::Destroy:
        // Gone before the answer arrives: a walk that continues from this window loses its way.
        DestroyWindow(window);
        return 1;
      default:
        return 0;
    }
  }
  switch (message) {
    case WM_CLOSE:
      trace(L"close");
      if (g_mode == Mode::Ignore) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void read_arguments() {
  g_trace_path = standin::trace_path();
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return;
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = arguments[i];
    if (argument == L"accept") g_mode = Mode::Accept;
    if (argument == L"refuse") g_mode = Mode::Refuse;
    if (argument == L"ignore") g_mode = Mode::Ignore;
    if (argument == L"hang") g_mode = Mode::Hang;
    if (argument == L"destroy") g_mode = Mode::Destroy;
    if ((argument == L"hold" || argument == L"hold-without-delete") && i + 1 < count) {
      g_hold_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
      if (argument == L"hold") g_hold_sharing |= FILE_SHARE_DELETE;
      g_hold_path = arguments[++i];
    }
  }
  LocalFree(arguments);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  read_arguments();
  wchar_t directory[32768] = {};
  GetCurrentDirectoryW(32768, directory);
  trace(std::wstring(L"start ") + GetCommandLineW() + L"\tin " + directory);
  if (!g_hold_path.empty()) {
    // Never closed: the process's end releases it.
    const HANDLE held = CreateFileW(g_hold_path.c_str(), GENERIC_READ, g_hold_sharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    trace(held != INVALID_HANDLE_VALUE ? std::wstring(L"held")
                                       : L"hold failed " + std::to_wstring(error));
  }
  g_quit_message = RegisterWindowMessageW(L"QuenwickQuit");

  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"QuenwickTrayWindow";
  if (!RegisterClassW(&window_class)) return 1;
  // Top-level and hidden, not message-only: the setup finds it with FindWindowExW.
  if (!CreateWindowExW(0, L"QuenwickTrayWindow", L"Quenwick", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                       nullptr)) {
    return 1;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
