#include "lib/job_thread.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <utility>

#include "lib/install_job.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "system/windows_error.h"

namespace quenwick {
namespace {

// What the thread owns: copies taken when the user confirmed, and its reference to the status.
struct JobInput {
  PayloadDescriptor payload;
  std::string install_folder;
  bool desktop_shortcut;
  SharedJobStatus status;
};

DWORD WINAPI job_thread(void* parameter) {
  const std::unique_ptr<JobInput> input(static_cast<JobInput*>(parameter));
  // The shortcuts need COM; it is never uninitialised, the thread simply ends.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InstallOutcome outcome =
      run_install_job(input->payload, input->install_folder, input->desktop_shortcut,
                      /*close_running_app=*/true, *input->status);
  store_job_outcome(*input->status, std::move(outcome));
  return 0;
}

}  // namespace

std::expected<SharedJobStatus, std::string> start_install_job(const PayloadDescriptor& payload,
                                                              const std::string& install_folder,
                                                              bool desktop_shortcut) {
  SharedJobStatus status = create_job_status();
  auto input =
      std::make_unique<JobInput>(JobInput{payload, install_folder, desktop_shortcut, status});
  const UniqueHandle thread(CreateThread(nullptr, 0, job_thread, input.get(), 0, nullptr));
  if (!thread) {
    const DWORD error = GetLastError();
    return std::unexpected(
        fill_template(kJobThreadFailedMessage, {windows_error_text(hresult_from_win32(error))}));
  }
  (void)input
      .release();  // the thread's now; the handle is closed at once and the thread never joined
  return status;
}

}  // namespace quenwick
