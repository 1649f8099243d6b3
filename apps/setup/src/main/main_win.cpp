// The setup's entry point: the road of one run, from process start to the exit code.
#include <windows.h>
#include <objbase.h>

#include "base/job_status.h"
#include "base/product.h"
#include "base/text.h"
#include "lib/command_line.h"
#include "lib/install_job.h"
#include "main/interactive_road.h"
#include "main/start_up.h"
#include "main/start_up_win.h"
#include "payload/payload_descriptor.h"
#include "system/registry.h"
#include "system/run_lock.h"
#include "ui/task_dialog.h"

namespace quenwick {
namespace {

// The silent road: the install job on this thread, a running Quenwick left alone, no window and
// no output. The exit code is the only report.
int run_silent_road(const StartUp& start_up) {
  const SharedJobStatus status = create_job_status();
  const InstallRequest request{start_up.install_folder, start_up.desktop_shortcut,
                               /*close_running_app=*/false};
  const InstallOutcome outcome = run_install_job(start_up.payload, request, *status);
  if (!outcome.is_success()) return kExitNotInstalled;
  // After every successful silent install the preference is off; a failure to store it does
  // not fail the installation.
  (void)save_auto_update(false);
  return 0;
}

// A run that did not get the lock ends without changing anything: 0 when it gave way to the
// other run's window, which is now in front; 1618 when the other run did not end in time (or the
// lock's name was taken by someone else).
int end_without_lock(bool silent, RunLockFailure failure) {
  if (failure == RunLockFailure::GaveWay) return 0;
  if (!silent) {
    // Its only button closes it: which one was pressed tells nothing.
    (void)show_error_box(fill_template(kCantBeInstalledInstruction, {kProductName}),
                         kAnotherRunInProgressMessage);
  }
  return kExitAnotherRunInProgress;
}

int run() {
  const InstallOptions options = parse_command_line();
  // The result is ignored; COM is never uninitialised, the process simply ends.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // One run of the setup or the uninstaller at a time: taken before anything is read or changed
  // and held until the process ends, so that the installation this run reads is the one it
  // changes, and no other run changes it meanwhile.
  const std::expected<RunLock, RunLockFailure> lock = take_run_lock(options.silent);
  if (!lock) return end_without_lock(options.silent, lock.error());
  remove_stale_uninstaller_copies();

  const std::expected<StartUp, StartUpStop> start_up =
      settle_start_up(options, built_in_payload_url(), built_in_payload_sha256());
  if (!start_up) {
    if (!options.silent) show_start_up_error(start_up.error());
    return start_up.error().exit_code;
  }
  return options.silent ? run_silent_road(*start_up) : run_interactive_road(*start_up);
}

}  // namespace
}  // namespace quenwick

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name: only System32 is searched from here on, so a DLL
  // planted beside the setup (a Downloads folder) is never picked up. A failure is ignored.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return quenwick::run();
}
