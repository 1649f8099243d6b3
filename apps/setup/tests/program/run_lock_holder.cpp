// A run that never ends, for the whole-program tests: it takes the one-run-at-a-time lock of
// Quenwick's programs and keeps it until it is ended from outside.
//
//   run_lock_holder FILE
//
// Waits for the lock as long as it takes, then creates FILE to say that it holds it. Exit code 2
// for a bad command line, 1 when the lock could not be taken.
#include <windows.h>

#include <chrono>

#include "base/win_handles.h"
#include "system/run_lock.h"

namespace {

std::chrono::milliseconds for_ever() noexcept {
  return std::chrono::hours(24 * 365);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::expected<quenwick::RunLock, quenwick::RunLockFailure> lock =
      quenwick::acquire_run_lock({}, for_ever);
  if (!lock) return 1;
  const quenwick::UniqueHandle said(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!said) return 1;
  Sleep(INFINITE);
  return 0;
}
