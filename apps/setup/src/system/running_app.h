// A running Quenwick and its program files: which processes run the installed program file (or
// its set-aside copy quenwick.old), and closing them in ever firmer stages before an update
// replaces the file: ask the app to quit through its tray window, close its windows, terminate
// it, each followed by a wait of about three seconds for the files to be released. Only
// Quenwick is ever touched: another program that merely has a watched file open (Explorer, a
// scanner, an editor) is never asked, sent anything or terminated.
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

// The Restart Manager's entries for the processes that use any of `files`, in its order; empty
// when a call fails.
std::vector<RM_PROCESS_INFO> list_file_users(const std::vector<std::wstring>& files,
                                             RestartManager& rm);

// Whether a listed process runs one of the folder's program files: an application that is
// neither Explorer nor a service nor critical, whose full image path (QueryFullProcessImageNameW)
// is `folder`\quenwick.exe or `folder`\quenwick.old by the rules of same_folder. A process keeps
// the image path it was started with when its file is set aside, so both names count whichever
// exists. A process that cannot be asked is not counted.
bool runs_program_of(const RM_PROCESS_INFO& entry, const std::string& folder);

// A process that runs the installed program: its ID, and its start time as the Restart Manager
// listed it, which tells it apart from a later process that got the same ID.
struct AppProcess {
  std::uint32_t id = 0;
  FILETIME start_time{};
};

// The processes that use `folder`\quenwick.exe or `folder`\quenwick.old and run one of them
// (runs_program_of), in the Restart Manager's order. Only files that exist are asked about;
// when none does, or any Restart Manager call fails, the list is empty.
std::vector<AppProcess> find_app_processes(const std::string& folder,
                                           RestartManager& rm = system_restart_manager());

// Runs the closing stages until no Quenwick process uses the watched files; true when none does
// at the end. A failed step is skipped; nothing is reported. A process is terminated only while
// its creation time is still the listed start time.
bool close_running_app(const std::string& folder, RestartManager& rm = system_restart_manager(),
                       const Pause& pause = system_pause);

}  // namespace quenwick
