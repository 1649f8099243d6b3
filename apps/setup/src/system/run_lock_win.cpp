#include "system/run_lock.h"

#include <sddl.h>

#include <algorithm>
#include <vector>

#include "base/win_handles.h"

namespace quenwick {
namespace {

// While `keep_waiting` is to be asked, the wait goes in slices of this length.
constexpr std::chrono::milliseconds kWaitSlice{200};

bool taken(DWORD wait_result) {
  // An abandoned mutex is handed over as owned: its last owner ended without releasing it.
  return wait_result == WAIT_OBJECT_0 || wait_result == WAIT_ABANDONED;
}

std::optional<std::wstring> user_sid_text() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return std::nullopt;
  const UniqueHandle token(raw_token);
  DWORD size = 0;
  (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return std::nullopt;
  // The buffer is aligned for TOKEN_USER and the SID that follows it.
  std::vector<unsigned long long> buffer((size + sizeof(unsigned long long) - 1) /
                                         sizeof(unsigned long long));
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  UniqueLocalString text;
  if (!ConvertSidToStringSidW(user->User.Sid, text.put())) return std::nullopt;
  return std::wstring(text.get());
}

struct WindowSearch {
  std::span<const std::wstring_view> titles;
  DWORD own_process = 0;
  HWND found = nullptr;
};

BOOL CALLBACK look_at_window(HWND window, LPARAM data) noexcept {
  auto& search = *reinterpret_cast<WindowSearch*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search.own_process) return TRUE;
  wchar_t title[128];
  const int length = GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  const std::wstring_view text(title, length > 0 ? static_cast<std::size_t>(length) : 0);
  if (std::find(search.titles.begin(), search.titles.end(), text) == search.titles.end()) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

}  // namespace

std::optional<std::wstring> run_lock_name() {
  const std::optional<std::wstring> sid = user_sid_text();
  if (!sid) return std::nullopt;
  return kRunLockNamePrefix + *sid;
}

std::expected<RunLock, RunLockFailure> acquire_run_lock(
    const std::function<bool()>& keep_waiting, std::chrono::milliseconds (*bound)() noexcept) {
  const std::optional<std::wstring> name = run_lock_name();
  if (!name) return std::unexpected(RunLockFailure::Unavailable);
  // Protected and open to this user only (all access), so that another user can neither take it
  // nor make it first to keep this user's runs waiting. The user is named by the SID, which is
  // already in the name.
  const std::wstring descriptor_text =
      L"D:P(A;;GA;;;" + name->substr(std::size(kRunLockNamePrefix) - 1) + L")";
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          descriptor_text.c_str(), SDDL_REVISION_1, &raw_descriptor, nullptr)) {
    return std::unexpected(RunLockFailure::Unavailable);
  }
  const Unique<CloseWith<HLOCAL, &LocalFree>> descriptor(raw_descriptor);
  // Not inherited: a program the run starts never holds it.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  // Made, or opened when another run made it. Refused (access denied) when an object of the
  // name exists that this user may not use: someone else made it, and this run cannot know
  // when the installation is free.
  UniqueHandle mutex(CreateMutexW(&attributes, FALSE, name->c_str()));
  if (!mutex) return std::unexpected(RunLockFailure::Unavailable);

  DWORD result = WaitForSingleObject(mutex.get(), 0);
  if (taken(result)) return RunLock(mutex.release());
  if (result != WAIT_TIMEOUT) return std::unexpected(RunLockFailure::Unavailable);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound();
  for (;;) {
    if (keep_waiting && !keep_waiting()) return std::unexpected(RunLockFailure::GaveWay);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      return std::unexpected(RunLockFailure::TimedOut);
    }
    const std::chrono::milliseconds slice = keep_waiting ? std::min(left, kWaitSlice) : left;
    // INFINITE is the largest DWORD: a slice never reaches it.
    const auto milliseconds = static_cast<DWORD>(
        std::min<long long>(slice.count(), static_cast<long long>(INFINITE) - 1));
    result = WaitForSingleObject(mutex.get(), milliseconds);
    if (taken(result)) return RunLock(mutex.release());
    if (result != WAIT_TIMEOUT) return std::unexpected(RunLockFailure::Unavailable);
  }
}

std::expected<RunLock, RunLockFailure> take_run_lock(bool silent) {
  if (silent) return acquire_run_lock();
  return acquire_run_lock([] { return !bring_window_to_front(kRunWindowTitles); });
}

bool bring_window_to_front(std::span<const std::wstring_view> titles) {
  WindowSearch search{titles, GetCurrentProcessId(), nullptr};
  EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return false;
  if (IsIconic(search.found)) (void)ShowWindow(search.found, SW_RESTORE);
  // The window the user can act on: a modal window it has open (the folder picker), or itself.
  HWND target = GetLastActivePopup(search.found);
  if (!target || !IsWindowVisible(target)) target = search.found;
  // Windows may refuse the foreground to a process that did not start from user input; the
  // window then flashes on the taskbar instead.
  (void)SetForegroundWindow(target);
  return true;
}

}  // namespace quenwick
