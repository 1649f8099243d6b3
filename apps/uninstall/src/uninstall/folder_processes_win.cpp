/*
 * Answers the closing code's Restart Manager calls from a list of its own. start_session clears
 * the state, register_files collects names, the first get_list gathers the processes and
 * end_session drops everything. Later get_list calls reuse that list, so a size reported by one
 * call still fits the next.
 */
#include "uninstall/folder_processes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "base/win_handles.h"

namespace quenwick {
namespace {

bool listed(const std::vector<RM_PROCESS_INFO>& list, DWORD id) {
  return std::ranges::any_of(
      list, [id](const RM_PROCESS_INFO& entry) { return entry.Process.dwProcessId == id; });
}

// Every other running process whose program file is the folder's, with its start time (which
// the closing code checks before it terminates anything).
void add_program_processes(const std::string& folder, std::vector<RM_PROCESS_INFO>& list) {
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(snapshot.get(), &process); more;
       more = Process32NextW(snapshot.get(), &process)) {
    const DWORD id = process.th32ProcessID;
    // Skips the idle process (id 0), the uninstaller itself, which must not be closed, and
    // processes already listed.
    if (id == 0 || id == GetCurrentProcessId() || listed(list, id)) continue;
    RM_PROCESS_INFO entry{};
    entry.Process.dwProcessId = id;
    entry.ApplicationType = RmUnknownApp;
    if (!runs_program_of(entry, folder)) continue;
    const UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    FILETIME exited{}, kernel{}, user{};
    // A process that has ended or cannot be opened is left out: without its start time, a reused
    // id could not be told apart.
    if (!handle ||
        !GetProcessTimes(handle.get(), &entry.Process.ProcessStartTime, &exited, &kernel, &user)) {
      continue;
    }
    list.push_back(entry);
  }
}

}  // namespace

DWORD FolderProcesses::start_session(DWORD* session, wchar_t* key) {
  *session = 1;
  key[0] = L'\0';
  files_.clear();
  list_.reset();
  return ERROR_SUCCESS;
}

DWORD FolderProcesses::register_files(DWORD, std::span<const wchar_t* const> files) {
  // The names are copied, so the caller's strings need not outlive the call.
  for (const wchar_t* file : files) files_.emplace_back(file);
  return ERROR_SUCCESS;
}

DWORD FolderProcesses::get_list(DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                                DWORD* reboot_reasons) {
  if (!list_) {
    list_ = list_file_users(files_, system_);
    add_program_processes(folder_, *list_);
  }
  *reboot_reasons = 0;
  *needed = static_cast<UINT>(list_->size());
  // With three processes and room for none, the caller learns `needed` is 3 and calls again; an
  // empty list succeeds at once.
  if (*count < list_->size()) return ERROR_MORE_DATA;
  std::copy(list_->begin(), list_->end(), processes);
  *count = static_cast<UINT>(list_->size());
  return ERROR_SUCCESS;
}

DWORD FolderProcesses::end_session(DWORD) {
  files_.clear();
  list_.reset();
  return ERROR_SUCCESS;
}

}  // namespace quenwick
