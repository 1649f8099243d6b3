#include "lib/job_thread.h"

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <utility>

#include "base/text.h"
#include "base/win_handles.h"
#include "lib/install_job.h"
#include "system/windows_error.h"

namespace quenwick {
namespace {

// What the thread owns: copies taken when the user confirmed, and its reference to the status.
struct JobInput {
  PayloadDescriptor payload;
  InstallRequest request;
  SharedJobStatus status;
};

// The thread procedure. Nothing escapes it: a failure of the job is its outcome, and the job
// reports none by exception (running out of memory ends the process).
DWORD WINAPI job_thread(void* parameter) noexcept {
  const std::unique_ptr<JobInput> input(static_cast<JobInput*>(parameter));
  // The shortcuts need COM; it is never uninitialised, the thread simply ends.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InstallOutcome outcome = run_install_job(input->payload, input->request, *input->status);
  store_job_outcome(*input->status, std::move(outcome));
  return 0;
}

}  // namespace

std::expected<SharedJobStatus, std::string> start_install_job(const PayloadDescriptor& payload,
                                                              const InstallRequest& request) {
  SharedJobStatus status = create_job_status();
  auto input = std::make_unique<JobInput>(JobInput{payload, request, status});
  const UniqueHandle thread(CreateThread(nullptr, 0, job_thread, input.get(), 0, nullptr));
  if (!thread) {
    const DWORD error = GetLastError();
    return std::unexpected(
        fill_template(kJobThreadFailedMessage, {windows_error_text(hresult_from_win32(error))}));
  }
  // The input is the thread's now; the handle is closed at once and the thread never joined.
  (void)input.release();
  return status;
}

}  // namespace quenwick
