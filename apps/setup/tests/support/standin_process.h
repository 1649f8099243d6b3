// Copies of the stand-in application (tests/support/standin_app.cpp) running as real processes:
// started from a chosen path with a mode of their own, each with its own trace file, and ended
// when their owner goes. The program path comes from the environment variable
// QUENWICK_STANDIN_EXE, which the test's CMake entry sets.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick::test_support {

// Only a bound for a process that never gets there: the waits below end with the state they wait
// for, and on a busy machine Wine can take many seconds to start or end a program.
inline constexpr DWORD kHangMs = 300'000;

// The top-level window of class "QuenwickTrayWindow" that the process owns, or null.
inline HWND tray_window_of(DWORD process_id) {
  struct Search {
    DWORD id;
    HWND found = nullptr;
  } search{process_id};
  EnumWindows(
      [](HWND window, LPARAM context) noexcept -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        wchar_t name[64] = {};
        GetWindowThreadProcessId(window, &owner);
        if (owner == s.id && GetClassNameW(window, name, 64) &&
            std::wstring_view(name) == L"QuenwickTrayWindow") {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class RunningStandin {
 public:
  // Copies the stand-in to `path` (a program already running from there stays as it is), starts
  // it with `arguments` in the folder of `path`, and returns once its tray window exists. With
  // a `trace` path, the stand-in writes its events there.
  explicit RunningStandin(const std::wstring& path, const std::wstring& arguments = L"",
                          const std::wstring& trace = L"")
      : trace_(trace) {
    const char* standin = std::getenv("QUENWICK_STANDIN_EXE");
    if (!standin) {
      ADD_FAILURE() << "QUENWICK_STANDIN_EXE is not set";
      return;
    }
    if (!CopyFileW(to_wide(standin).c_str(), path.c_str(), FALSE) &&
        GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      ADD_FAILURE() << "couldn't copy the stand-in to " << to_utf8(path);
      return;
    }
    std::wstring command = L"\"" + path + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // The stand-in inherits the variable that names its trace file.
    SetEnvironmentVariableW(L"QUENWICK_STANDIN_TRACE", trace.empty() ? nullptr : trace.c_str());
    const BOOL started = CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, folder.c_str(), &startup, &info);
    SetEnvironmentVariableW(L"QUENWICK_STANDIN_TRACE", nullptr);
    if (!started) {
      ADD_FAILURE() << "couldn't start " << to_utf8(path);
      return;
    }
    const UniqueHandle thread(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    const ULONGLONG deadline = GetTickCount64() + kHangMs;
    while (running() && !tray_window_of(id_) && GetTickCount64() < deadline) Sleep(10);
    EXPECT_NE(tray_window_of(id_), nullptr) << to_utf8(command);
  }
  ~RunningStandin() {
    if (running()) TerminateProcess(process_.get(), 99);
    if (process_) WaitForSingleObject(process_.get(), kHangMs);
  }
  RunningStandin(const RunningStandin&) = delete;
  RunningStandin& operator=(const RunningStandin&) = delete;

  bool running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }
  DWORD id() const { return id_; }
  HANDLE process() const { return process_.get(); }

  // The creation time the system keeps for the process, as the Restart Manager lists it.
  FILETIME start_time() const {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process_.get(), &created, &exited, &kernel, &user);
    return created;
  }

  // Waits up to `ms` for the process to end.
  bool ended_within(DWORD ms) const {
    return !process_ || WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
  }

  // The exit code once the process has ended, else STILL_ACTIVE.
  DWORD exit_code() const {
    DWORD code = STILL_ACTIVE;
    if (ended_within(kHangMs) && process_) GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // The events of the trace file after the start line ("held", "quit", "close", ...).
  std::vector<std::string> events() const {
    std::ifstream file(to_utf8(trace_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      if (!line.starts_with("start ")) lines.push_back(line);
    }
    return lines;
  }

 private:
  UniqueHandle process_;
  DWORD id_ = 0;
  std::wstring trace_;
};

}  // namespace quenwick::test_support
