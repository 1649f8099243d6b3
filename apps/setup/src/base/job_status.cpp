/*
 * The cancel flag is a lone relaxed atomic; the outcome changes hands under the lock.
 */
#include "base/job_status.h"

#include <utility>

namespace quenwick {

SharedJobStatus create_job_status() {
  return std::make_shared<JobStatus>();
}

void request_cancel(JobStatus& status) {
  status.cancel_requested_.store(true, std::memory_order_relaxed);
}

void store_job_outcome(JobStatus& status, InstallOutcome outcome) {
  std::lock_guard guard(status.outcome_lock_);
  status.outcome_ = std::move(outcome);
}

std::optional<InstallOutcome> take_job_outcome(JobStatus& status) {
  std::lock_guard guard(status.outcome_lock_);
  std::optional<InstallOutcome> taken = std::move(status.outcome_);
  // A moved-from optional still holds a value, so the slot needs this to become empty.
  status.outcome_.reset();
  return taken;
}

}  // namespace quenwick
