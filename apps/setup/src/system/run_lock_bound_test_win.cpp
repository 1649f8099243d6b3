// The test variants' bound of a wait for another run, linked only into the test build's
// quenwick-setup-short-wait.exe and quenwick-uninstall-short-wait.exe in place of the product's
// run_lock_bound_win.cpp; the product contains none of this, not even the names of its settings.
//
// Settings, from the environment:
//   QUENWICK_RUN_LOCK_WAIT_MS   the bound in milliseconds; unset or not a number: the product's.
//   QUENWICK_RUN_LOCK_LOG       a file to which "waiting" is appended each time the run finds
//                               the lock held by another run and begins to wait, so that a test
//                               sees the wait begin instead of guessing when it has.
#include <windows.h>

#include <string>

#include "base/environment.h"
#include "base/win_handles.h"
#include "system/run_lock.h"

namespace quenwick {
std::chrono::milliseconds run_lock_wait_bound() noexcept {
  const std::wstring log = environment_variable(L"QUENWICK_RUN_LOCK_LOG").value_or(L"");
  if (!log.empty()) {
    const UniqueHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) (void)WriteFile(file.get(), "waiting\n", 8, &written, nullptr);
  }
  return environment_milliseconds(L"QUENWICK_RUN_LOCK_WAIT_MS").value_or(kRunLockWaitBound);
}

}  // namespace quenwick
