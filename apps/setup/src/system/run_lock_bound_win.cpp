// The product's bound of a wait for another run. In a static library of its own object file, so
// that a test variant that links its own definition ahead of the floors never pulls this one in.
#include "system/run_lock.h"

namespace quenwick {

std::chrono::milliseconds run_lock_wait_bound() noexcept {
  return kRunLockWaitBound;
}

}  // namespace quenwick
