// One run at a time for each Windows user: the lock that the setup and the uninstaller hold for
// as long as they may change the installation, so that two runs never read or change it side by
// side. It is a named mutex in the Global namespace, shared by all of the user's sessions, named
// after the user's security identifier and open to that user alone. A run that ends, however it
// ends, releases it: a mutex whose owner died is handed to the next waiter as abandoned, which
// counts as taken.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/unique.h"

namespace quenwick {

// The name's fixed part, followed by the user's SID ("S-1-5-21-…"): only Quenwick's programs use
// it, and no two users share it.
inline constexpr wchar_t kRunLockNamePrefix[] = L"Global\\Quenwick.RunLock.";

// How long a run waits for another run to end before it gives up (the product's bound).
inline constexpr std::chrono::milliseconds kRunLockWaitBound = std::chrono::minutes(10);

// The Windows installer's "another installation is in progress": the exit code of a run that
// gave up waiting, so that a package manager tries again later.
inline constexpr int kExitAnotherRunInProgress = 1618;

// What a run that could not take the lock says when it has a window.
inline constexpr char kAnotherRunInProgressMessage[] =
    "Another installation or removal of Quenwick is in progress. Try again when it has finished.";

// The bound of a wait that has begun: kRunLockWaitBound in the product (run_lock_bound_win.cpp).
// The test variants of the programs link another definition (run_lock_bound_test_win.cpp).
std::chrono::milliseconds run_lock_wait_bound() noexcept;

// The held lock. Released (and its handle closed) on the thread that took it, when the owner
// goes; a process that ends while holding it releases it too.
struct RunLockTraits {
  using Type = HANDLE;
  static Type invalid() noexcept { return nullptr; }
  static bool valid(Type h) noexcept { return h != nullptr; }
  static void close(Type h) noexcept {
    (void)ReleaseMutex(h);
    (void)CloseHandle(h);
  }
};
using RunLock = Unique<RunLockTraits>;

enum class RunLockFailure {
  TimedOut,     // another run held it for the whole bound
  Unavailable,  // it could not be made or opened (the user's SID unknown; an object of the name
                // that this user may not use, made by someone else)
  GaveWay,      // `keep_waiting` said to stop
};

// The lock's name for the user of this process, or absent when the user's SID cannot be read.
std::optional<std::wstring> run_lock_name();

// Takes the lock, waiting while another run holds it. When the lock is not free at once, the
// bound is asked of `bound` (once), and `keep_waiting` is asked before the wait and then about
// five times a second during it: when it answers false, the wait ends without the lock.
[[nodiscard]] std::expected<RunLock, RunLockFailure> acquire_run_lock(
    const std::function<bool()>& keep_waiting = {},
    std::chrono::milliseconds (*bound)() noexcept = run_lock_wait_bound);

// The titles of the windows that Quenwick's runs show: the setup's dialog and the uninstaller's.
inline constexpr std::wstring_view kRunWindowTitles[] = {L"Quenwick Setup", L"Quenwick Uninstall"};

// The lock for one run of the setup or the uninstaller. A silent run waits for it up to the
// bound. A run with windows waits only while the run that holds it shows none: once a window of
// kRunWindowTitles shows in another process, it is brought to the front and this run gives way
// (GaveWay), so that the user goes on with the run already under way.
[[nodiscard]] std::expected<RunLock, RunLockFailure> take_run_lock(bool silent);

// Brings a visible top-level window of another process whose title is exactly one of `titles` to
// the front (its open modal window, when it has one; restored when minimised). True when such a
// window was found.
bool bring_window_to_front(std::span<const std::wstring_view> titles);

}  // namespace quenwick
