// The crash variant's change counter, linked only into quenwick-setup-crashable.exe of the test
// build in place of the product's disk_changes.cpp; the product contains none of this, not even
// the names of its settings.
//
// Settings, from the environment:
//   QUENWICK_CRASH_AT   k: the process ends right after the k-th change of the run, with
//                       TerminateProcess (as the task manager ends it, without any clean-up of
//                       its own); 0 or unset: no change ends it.
//   QUENWICK_CRASH_LOG  a file to which each change is appended as it is made, one line each:
//                       "<number> <kind> <path>[ -> <to>]" in UTF-8. A run with k = 0 thus
//                       lists every change it makes, and its last number is the total.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <mutex>
#include <string>

#include "base/disk_changes.h"
#include "base/environment.h"
#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {
namespace {

// The exit code of a process ended by the counter: none that the setup itself returns.
constexpr UINT kCrashExitCode = 86;

struct CrashPlan {
  std::uint64_t crash_at = 0;
  std::wstring log_path;
};

CrashPlan read_plan() {
  CrashPlan plan;
  const std::wstring crash_at = environment_variable(L"QUENWICK_CRASH_AT").value_or(L"");
  if (!crash_at.empty()) plan.crash_at = std::wcstoull(crash_at.c_str(), nullptr, 10);
  plan.log_path = environment_variable(L"QUENWICK_CRASH_LOG").value_or(L"");
  return plan;
}

std::string_view kind_name(DiskChange kind) {
  switch (kind) {
    case DiskChange::FileCreated:
      return "file-created";
    case DiskChange::FileWritten:
      return "file-written";
    case DiskChange::FileMoved:
      return "file-moved";
    case DiskChange::FileDeleted:
      return "file-deleted";
    case DiskChange::AttributesChanged:
      return "attributes-changed";
    case DiskChange::FolderMade:
      return "folder-made";
    case DiskChange::FolderRemoved:
      return "folder-removed";
    case DiskChange::ShortcutSaved:
      return "shortcut-saved";
    case DiskChange::KeyCreated:
      return "key-created";
    case DiskChange::KeyDeleted:
      return "key-deleted";
    case DiskChange::ValueWritten:
      return "value-written";
    case DiskChange::ValueDeleted:
      return "value-deleted";
  }
  return "unknown";
}

// Appends one line and closes the file, so that the line is there whenever the process ends.
void append_line(const std::wstring& log_path, const std::string& line) {
  const UniqueHandle log(CreateFileW(log_path.c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log) return;
  DWORD written = 0;
  (void)WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::mutex counter_lock;
std::uint64_t changes_made = 0;

}  // namespace

void note_disk_change(DiskChange kind, std::wstring_view path, std::wstring_view to) noexcept {
  static const CrashPlan plan = read_plan();
  const std::lock_guard lock(counter_lock);
  const std::uint64_t number = ++changes_made;
  if (!plan.log_path.empty()) {
    std::string line =
        std::to_string(number) + " " + std::string(kind_name(kind)) + " " + to_utf8(path);
    if (!to.empty()) line += " -> " + to_utf8(to);
    append_line(plan.log_path, line + "\n");
  }
  if (number == plan.crash_at) TerminateProcess(GetCurrentProcess(), kCrashExitCode);
}

}  // namespace quenwick
