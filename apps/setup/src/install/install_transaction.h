// The install transaction: with a verified payload in hand, makes the install folder, closes a
// running copy when asked to, replaces both program files, creates the shortcuts, registers the
// installation under Installed apps and tells the shell: a list of steps (install_steps.h), each
// handing back the undo of what it changed. A fresh installation that fails or is cancelled is
// taken away again, last change first, exactly what this run made and nothing else, and what it
// wrote over is put back. An update is never rolled back.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "base/install_outcome.h"
#include "base/job_status.h"
#include "install/install_request.h"
#include "system/registry.h"
#include "system/running_app.h"

namespace quenwick {

// What the install job hands over: the payload file and its two program members.
struct PayloadFiles {
  std::string archive_path;
  ArchiveEntry program;      // "quenwick.exe"
  ArchiveEntry uninstaller;  // "quenwick-uninstall.exe"
};

// The installed size for the uninstall entry: both members' uncompressed sizes added and
// shifted right by 10 bits (whole KiB, rounded down), capped at the largest 32-bit value.
std::uint32_t estimated_size_kib(const PayloadFiles& files);

// The system's services that tests stand in for: the Restart Manager, which Wine only stubs,
// and the writer of registry values, since no real failure hits one value in the middle of the
// uninstall entry.
struct TransactionSystem {
  RestartManager& restart_manager = system_restart_manager();
  RegistryValueWriter write_registry_value = set_registry_value;
};

// Runs the transaction. Progress moves from `progress_start` through the program files' marks of
// ProgressPlan (job_status.h), and to its end on success only. A cancel request is honoured
// before anything is touched and while quenwick.exe is copied, never after.
[[nodiscard]] InstallOutcome run_install_transaction(const PayloadFiles& files,
                                                     const InstallRequest& request,
                                                     JobStatus& status,
                                                     std::uint32_t progress_start,
                                                     const TransactionSystem& system = {});

}  // namespace quenwick
