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

#include <cwchar>
#include <string>

#include "base/win_handles.h"
#include "system/run_lock.h"

namespace quenwick {
namespace {

std::wstring environment_value(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), 32768);
  value.resize(length < 32768 ? length : 0);
  return value;
}

}  // namespace

std::chrono::milliseconds run_lock_wait_bound() noexcept {
  const std::wstring log = environment_value(L"QUENWICK_RUN_LOCK_LOG");
  if (!log.empty()) {
    const UniqueHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) (void)WriteFile(file.get(), "waiting\n", 8, &written, nullptr);
  }
  const std::wstring bound = environment_value(L"QUENWICK_RUN_LOCK_WAIT_MS");
  wchar_t* end = nullptr;
  const unsigned long long milliseconds = std::wcstoull(bound.c_str(), &end, 10);
  if (bound.empty() || *end != L'\0') return kRunLockWaitBound;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace quenwick
