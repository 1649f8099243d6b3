// The changes reported while a test runs: the test programs of the change primitives link
// recorded_changes.cpp in place of the product's silent report, as the crash variant links its
// counting one.
#pragma once

#include <string>
#include <vector>

#include "base/disk_changes.h"

namespace quenwick::test_support {

struct RecordedChange {
  DiskChange kind;
  std::wstring path;
  std::wstring to;

  bool operator==(const RecordedChange&) const = default;
};

// Every change reported since the last call, in order; the record is emptied.
std::vector<RecordedChange> take_recorded_changes();

}  // namespace quenwick::test_support
