/*
 * Finds the processes that use the installed program file or its set-aside copy, and closes them
 * in three stages of rising force. Each stage takes a fresh list of process IDs from
 * find_app_processes, acts on it, and then polls the same query until the list is empty. The
 * Restart Manager and the pause are passed in, so the whole sequence also runs against
 * substitutes. A query that fails gives an empty list, the same answer as when nothing uses the
 * files.
 */
#include "system/running_app.h"

#include <algorithm>

#include "lib/paths.h"
#include "lib/product.h"
#include "lib/file_system.h"
#include "lib/text.h"
#include "lib/win_handles.h"

namespace quenwick {
namespace {

constexpr UINT kInitialCapacity = 4;
// Room beyond the reported need, for processes that begin to use the files between two queries.
constexpr UINT kCapacityMargin = 4;
constexpr int kMaxQueries = 3;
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
    // Only files are registered; the two zero counts stand for no processes and no services. The
    // cast is there because the API's array parameter is not const.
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
  // unconditionally.
  SessionOwner(RestartManager& rm, DWORD session) : rm_(rm), session_(session) {}
  ~SessionOwner() { rm_.end_session(session_); }
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;

 private:
  RestartManager& rm_;
  DWORD session_;
};

bool listed(const std::vector<std::uint32_t>& processes, DWORD id) {
  return std::find(processes.begin(), processes.end(), id) != processes.end();
}

DWORD window_process(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  return id;
}

// True when at least one tray window of a listed process agreed to quit.
bool ask_to_quit(const std::vector<std::uint32_t>& processes) {
  const UINT quit_message = RegisterWindowMessageW(kQuitMessageName);
  if (quit_message == 0) return false;
  bool accepted = false;
  for (HWND window = FindWindowExW(nullptr, nullptr, kTrayWindowClass, nullptr); window;
       window = FindWindowExW(nullptr, window, kTrayWindowClass, nullptr)) {
    // The class name alone does not tell whose window it is, so windows of unlisted processes are
    // passed over.
    if (!listed(processes, window_process(window))) continue;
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

BOOL CALLBACK close_window_of_listed(HWND window, LPARAM context) {
  const auto& processes = *reinterpret_cast<const std::vector<std::uint32_t>*>(context);
  // Posting does not wait for the window, so one that hangs cannot hold up the others;
  // wait_for_release sees the effect.
  if (listed(processes, window_process(window))) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void close_windows(const std::vector<std::uint32_t>& processes) {
  EnumWindows(close_window_of_listed, reinterpret_cast<LPARAM>(&processes));
}

void terminate(const std::vector<std::uint32_t>& processes) {
  for (const std::uint32_t id : processes) {
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (process) TerminateProcess(process.get(), 1);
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
  static SystemRestartManager manager;
  return manager;
}

void system_pause(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

std::vector<std::uint32_t> find_app_processes(const std::string& folder, RestartManager& rm) {
  const std::string program = join_path(folder, kProgramFileName);
  std::vector<std::wstring> watched;
  for (const std::string& path : {program, replace_extension(program, "old")}) {
    if (path_exists(path)) watched.push_back(to_wide(path));
  }
  if (watched.empty()) return {};

  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start_session(&session, key) != ERROR_SUCCESS) return {};
  const SessionOwner owner(rm, session);

  // These point into the strings of `watched`, which must stay unchanged until the files are
  // registered.
  std::vector<const wchar_t*> files;
  for (const std::wstring& path : watched) files.push_back(path.c_str());
  if (rm.register_files(session, files) != ERROR_SUCCESS) return {};

  UINT capacity = kInitialCapacity;
  for (int query = 0; query < kMaxQueries; ++query) {
    std::vector<RM_PROCESS_INFO> entries(capacity);
    UINT needed = 0;
    // Goes in as the room available and comes back as the number of entries filled.
    UINT count = capacity;
    DWORD reboot_reasons = 0;
    const DWORD status = rm.get_list(session, &needed, &count, entries.data(), &reboot_reasons);
    if (status == ERROR_SUCCESS) {
      std::vector<std::uint32_t> processes;
      for (UINT i = 0; i < std::min(count, capacity); ++i) {
        processes.push_back(entries[i].Process.dwProcessId);
      }
      return processes;
    }
    if (status != ERROR_MORE_DATA) return {};
    // With room for 4 and 9 needed, the next query offers 13. Even without a larger need reported
    // the room grows, and after kMaxQueries rounds the result is empty.
    capacity = std::max(needed, capacity) + kCapacityMargin;
  }
  return {};
}

bool close_running_app(const std::string& folder, RestartManager& rm, const Pause& pause) {
  enum class Stage { AskToQuit, CloseWindows, Terminate };
  for (const Stage stage : {Stage::AskToQuit, Stage::CloseWindows, Stage::Terminate}) {
    // Asked anew for each stage, because some processes may have ended since the last one.
    const std::vector<std::uint32_t> processes = find_app_processes(folder, rm);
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
