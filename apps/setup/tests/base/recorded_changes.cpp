/*
 * Appends each reported change to one process-wide list, which take_recorded_changes swaps for an
 * empty one; both hold the same lock, so a change from another thread lands in exactly one take.
 */
#include "recorded_changes.h"

#include <mutex>
#include <utility>

namespace quenwick {
namespace {

std::mutex record_lock;
std::vector<test_support::RecordedChange> record;

}  // namespace

void note_disk_change(DiskChange kind, std::wstring_view path, std::wstring_view to) noexcept {
  const std::lock_guard lock(record_lock);
  record.push_back({kind, std::wstring(path), std::wstring(to)});
}

namespace test_support {

std::vector<RecordedChange> take_recorded_changes() {
  const std::lock_guard lock(record_lock);
  return std::exchange(record, {});
}

}  // namespace test_support
}  // namespace quenwick
