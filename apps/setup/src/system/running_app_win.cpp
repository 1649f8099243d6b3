/*
 * Finds the processes that run the installed program and closes them in three stages of rising
 * force. find_app_processes gets the users of the watched files from list_file_users and keeps
 * those that runs_program_of recognises by their image path. Each is held as an ID with its start
 * time, and terminate compares that time before it acts. close_running_app takes a fresh list
 * before each stage and polls the same query after it. A Restart Manager call that fails leads to
 * an empty list, which ends the closing just as a list without processes does.
 */
#include "system/running_app.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "system/registry.h"

namespace quenwick {
namespace {

constexpr UINT kInitialCapacity = 4;
// Room beyond the reported need, for processes that begin to use the files between two queries.
constexpr UINT kCapacityMargin = 4;
constexpr int kMaxQueries = 3;
// Applies to each tray window separately, so several slow ones add up.
constexpr UINT kQuitTimeoutMs = 1000;
// Twenty checks with 150 ms after each give a stage about 3 seconds, plus the time of the queries.
constexpr int kReleaseChecks = 20;
constexpr std::uint32_t kReleasePauseMs = 150;

class SystemRestartManager final : public RestartManager {
 public:
  DWORD start_session(DWORD* session, wchar_t* key) override {
    return RmStartSession(session, 0, key);
  }
  DWORD register_files(DWORD session, std::span<const wchar_t* const> files) override {
    // Registers files only, with no processes or services. The cast is there because the API's
    // array parameter is not const.
    return RmRegisterResources(session, static_cast<UINT>(files.size()),
                               const_cast<LPCWSTR*>(files.data()), 0, nullptr, 0, nullptr);
  }
  DWORD get_list(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                 DWORD* reboot_reasons) override {
    return RmGetList(session, needed, count, processes, reboot_reasons);
  }
  DWORD end_session(DWORD session) override { return RmEndSession(session); }
};

// Ends the Restart Manager session when the query leaves, on every path.
class SessionOwner {
 public:
  // To be made only once start_session has succeeded, since the destructor ends the session
  // unconditionally. `rm` is borrowed and must outlive this object.
  SessionOwner(RestartManager& rm, DWORD session) : rm_(rm), session_(session) {}
  ~SessionOwner() { rm_.end_session(session_); }
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;

 private:
  RestartManager& rm_;
  DWORD session_;
};

bool listed(const std::vector<AppProcess>& processes, DWORD id) {
  return std::any_of(processes.begin(), processes.end(),
                     [id](const AppProcess& process) { return process.id == id; });
}

DWORD window_process(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  return id;
}

bool is_tray_window(HWND window) {
  // GetClassNameW returns the length without the terminator, and the -1 below lets the comparison
  // measure kTrayWindowClass itself. A length of 0 means the call failed, for instance because the
  // window is gone, and counts as no match.
  wchar_t name[64] = {};
  const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
  // Class names compare without regard to case, as the system looks them up.
  return length > 0 && CompareStringOrdinal(name, length, kTrayWindowClass, -1, TRUE) == CSTR_EQUAL;
}

// Passed through EnumWindows as an LPARAM. `processes` is borrowed, which is enough because
// EnumWindows returns only after its last callback.
struct WindowSearch {
  const std::vector<AppProcess>* processes;
  bool tray_windows_only;
  std::vector<HWND> found;
};

// The system calls this, so no exception may leave it; push_back can throw, hence the catch.
// Returning TRUE for windows that do not match keeps the walk going.
BOOL CALLBACK collect_window(HWND window, LPARAM context) noexcept {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  if (listed(*search.processes, window_process(window)) &&
      (!search.tray_windows_only || is_tray_window(window))) {
    try {
      search.found.push_back(window);
    } catch (...) {
      return FALSE;  // out of memory: the windows found so far
    }
  }
  return TRUE;
}

// The top-level windows that the listed processes own, taken all at once, so that a window
// destroyed meanwhile cannot end the walk early.
std::vector<HWND> windows_of(const std::vector<AppProcess>& processes, bool tray_windows_only) {
  WindowSearch search{&processes, tray_windows_only, {}};
  // The return value is not looked at: when the walk stops early, the windows collected up to then
  // are still used.
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// True when at least one tray window of a listed process agreed to quit. Each gets exactly one
// request, whatever the others do meanwhile.
bool ask_to_quit(const std::vector<AppProcess>& processes) {
  // Every process of the session that registers the same string gets the same message number, so
  // no fixed number has to be agreed.
  const UINT quit_message = RegisterWindowMessageW(kQuitMessageName);
  if (quit_message == 0) return false;
  bool accepted = false;
  for (const HWND window : windows_of(processes, true)) {
    DWORD_PTR result = 0;
    // A non-zero return only says that the window answered within the limit; its consent is the
    // value 1 in `result`.
    if (SendMessageTimeoutW(window, quit_message, 0, 0, SMTO_ABORTIFHUNG, kQuitTimeoutMs,
                            &result) != 0 &&
        result == 1) {
      accepted = true;
    }
  }
  return accepted;
}

void close_windows(const std::vector<AppProcess>& processes) {
  // Posting does not wait for the window, so one that hangs cannot hold up the others. The app may
  // still decline to close, which leaves it to the Terminate stage.
  for (const HWND window : windows_of(processes, false)) PostMessageW(window, WM_CLOSE, 0, 0);
}

void terminate(const std::vector<AppProcess>& processes) {
  for (const AppProcess& listed_process : processes) {
    // The query right is for GetProcessTimes. While this handle is open the ID cannot pass to
    // another process, so the check and the termination concern the same one.
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                           FALSE, listed_process.id));
    if (!process) continue;
    // An ID is reused once its process has ended: only the listed process is terminated.
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
        CompareFileTime(&created, &listed_process.start_time) != 0) {
      continue;
    }
    // Termination completes asynchronously, so the caller still has to wait for the files.
    TerminateProcess(process.get(), 1);
  }
}

// The full path of the program a process was started from, or absent.
std::optional<std::string> process_image_path(DWORD id) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return std::nullopt;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // Set again in each round: it goes in as the buffer size and comes back, on success, as the
    // path length without the terminator.
    DWORD length = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) {
      return to_utf8(std::wstring_view(buffer.data(), length));
    }
    const DWORD error = GetLastError();
    // The buffer doubles from 260 units through 520 and so on to 16640 and 33280; if even that is
    // too small, the path is given up as absent.
    if (error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// The pause follows the check even when the files are already free, so success costs at least 150
// ms.
bool wait_for_release(const std::string& folder, RestartManager& rm, const Pause& pause) {
  for (int check = 0; check < kReleaseChecks; ++check) {
    const bool released = find_app_processes(folder, rm).empty();
    pause(kReleasePauseMs);
    if (released) return true;
  }
  return false;
}

}  // namespace

RestartManager& system_restart_manager() {
  // Made on first use and shared by all callers; it holds no state of its own, as each session is
  // named by the caller.
  static SystemRestartManager manager;
  return manager;
}

void system_pause(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

std::vector<RM_PROCESS_INFO> list_file_users(const std::vector<std::wstring>& files,
                                             RestartManager& rm) {
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start_session(&session, key) != ERROR_SUCCESS) return {};
  const SessionOwner owner(rm, session);

  // These point into the strings of `files`, which the caller keeps alive during the call.
  std::vector<const wchar_t*> paths;
  for (const std::wstring& file : files) paths.push_back(file.c_str());
  if (rm.register_files(session, paths) != ERROR_SUCCESS) return {};

  UINT capacity = kInitialCapacity;
  for (int query = 0; query < kMaxQueries; ++query) {
    std::vector<RM_PROCESS_INFO> entries(capacity);
    UINT needed = 0;
    UINT count = capacity;
    DWORD reboot_reasons = 0;
    const DWORD status = rm.get_list(session, &needed, &count, entries.data(), &reboot_reasons);
    if (status == ERROR_SUCCESS) {
      // `count` now holds the number of entries filled; the rest of the buffer is cut off, and the
      // minimum keeps resize from adding blank entries.
      entries.resize(std::min(count, capacity));
      return entries;
    }
    if (status != ERROR_MORE_DATA) return {};
    // With room for 4 and 9 needed, the next query offers 13. Even without a larger need reported
    // the room grows, and after kMaxQueries rounds the result is empty.
    capacity = std::max(needed, capacity) + kCapacityMargin;
  }
  return {};
}

bool runs_program_of(const RM_PROCESS_INFO& entry, const std::string& folder) {
  // Turned away by type first, before any process is opened.
  switch (entry.ApplicationType) {
    case RmExplorer:
    case RmService:
    case RmCritical:
      return false;
    default:
      break;
  }
  // The Restart Manager lists whoever has the file open, so the image path decides: an editor
  // showing quenwick.exe is listed, but its own image is the editor's.
  const std::optional<std::string> image = process_image_path(entry.Process.dwProcessId);
  if (!image) return false;
  const std::string program = join_path(folder, kProgramFileName);
  return same_folder(*image, program) || same_folder(*image, replace_extension(program, "old"));
}

std::vector<AppProcess> find_app_processes(const std::string& folder, RestartManager& rm) {
  const std::string program = join_path(folder, kProgramFileName);
  std::vector<std::wstring> watched;
  for (const std::string& path : {program, replace_extension(program, "old")}) {
    if (path_exists(path)) watched.push_back(to_wide(path));
  }
  if (watched.empty()) return {};

  std::vector<AppProcess> processes;
  for (const RM_PROCESS_INFO& entry : list_file_users(watched, rm)) {
    if (runs_program_of(entry, folder)) {
      processes.push_back(AppProcess{entry.Process.dwProcessId, entry.Process.ProcessStartTime});
    }
  }
  return processes;
}

bool close_running_app(const std::string& folder, RestartManager& rm, const Pause& pause) {
  enum class Stage { AskToQuit, CloseWindows, Terminate };
  for (const Stage stage : {Stage::AskToQuit, Stage::CloseWindows, Stage::Terminate}) {
    // Asked anew for each stage, because some processes may have ended since the last one.
    const std::vector<AppProcess> processes = find_app_processes(folder, rm);
    if (processes.empty()) return true;
    switch (stage) {
      case Stage::AskToQuit:
        // Only an app that agreed is given time to quit.
        if (!ask_to_quit(processes)) continue;
        break;
      case Stage::CloseWindows:
        close_windows(processes);
        break;
      case Stage::Terminate:
        terminate(processes);
        break;
    }
    if (wait_for_release(folder, rm, pause)) return true;
  }
  // The last check was followed by one more pause, in which the files may have come free.
  return find_app_processes(folder, rm).empty();
}

}  // namespace quenwick
