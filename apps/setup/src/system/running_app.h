// A running Quenwick and its program files: which processes use the installed program file (or
// its set-aside copy quenwick.old), and closing them in ever firmer stages before an update
// replaces the file: ask the app to quit through its tray window, close its windows, terminate
// it, each followed by a wait of about three seconds for the files to be released.
#pragma once

#include <windows.h>
#include <restartmanager.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quenwick {

inline constexpr wchar_t kQuitMessageName[] = L"QuenwickQuit";
inline constexpr wchar_t kTrayWindowClass[] = L"QuenwickTrayWindow";

// The four Restart Manager calls the process query makes, so that tests can stand in for a
// Restart Manager that Wine only stubs. The product uses system_restart_manager().
class RestartManager {
 public:
  virtual ~RestartManager() = default;
  // `key` has room for CCH_RM_SESSION_KEY + 1 units.
  virtual DWORD start_session(DWORD* session, wchar_t* key) = 0;
  virtual DWORD register_files(DWORD session, std::span<const wchar_t* const> files) = 0;
  virtual DWORD get_list(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                         DWORD* reboot_reasons) = 0;
  virtual DWORD end_session(DWORD session) = 0;
};

// RmStartSession, RmRegisterResources, RmGetList and RmEndSession of rstrtmgr.dll.
RestartManager& system_restart_manager();

// Blocks the calling thread; Sleep in the product.
using Pause = std::function<void(std::uint32_t milliseconds)>;
void system_pause(std::uint32_t milliseconds);

// The IDs of the processes that use `folder`\quenwick.exe or `folder`\quenwick.old, in the
// Restart Manager's order. Only files that exist are asked about; when none does, or any
// Restart Manager call fails, the list is empty.
std::vector<std::uint32_t> find_app_processes(const std::string& folder,
                                              RestartManager& rm = system_restart_manager());

// Runs the closing stages until no process uses the watched files; true when none does at the
// end. A failed step is skipped; nothing is reported.
bool close_running_app(const std::string& folder, RestartManager& rm = system_restart_manager(),
                       const Pause& pause = system_pause);

}  // namespace quenwick
