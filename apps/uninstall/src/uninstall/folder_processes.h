// Which processes run Quenwick from a folder, for the closing stages that the setup uses: the
// Restart Manager's list of the processes that use the program files, completed by the
// processes whose program file is one of them. The system's list misses nobody on Windows; where
// the Restart Manager cannot be used (its session refused, or a platform that only stubs it), a
// running Quenwick is still found and closed before its files are removed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "system/running_app.h"

namespace quenwick {

class FolderProcesses final : public RestartManager {
 public:
  // `system` answers for the files the closing code registers; the folder's program files
  // (quenwick.exe and quenwick.old, as runs_program_of reads them) decide which other running
  // processes join its list.
  FolderProcesses(std::string folder, RestartManager& system = system_restart_manager())
      : folder_(std::move(folder)), system_(system) {}

  // One session at a time: the list is gathered when it is first asked for.
  DWORD start_session(DWORD* session, wchar_t* key) override;
  DWORD register_files(DWORD session, std::span<const wchar_t* const> files) override;
  DWORD get_list(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes,
                 DWORD* reboot_reasons) override;
  DWORD end_session(DWORD session) override;

 private:
  std::string folder_;
  RestartManager& system_;
  std::vector<std::wstring> files_;
  std::optional<std::vector<RM_PROCESS_INFO>> list_;
};

}  // namespace quenwick
