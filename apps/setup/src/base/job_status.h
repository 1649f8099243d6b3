// The job status: how far the install job has come, the user's cancel request, and the job's
// outcome, shared between the job's thread and the pages. Only the outcome slot is locked;
// progress and cancel request are single relaxed atomic values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/install_outcome.h"

namespace quenwick {

class JobStatus {
 public:
  // Thousandths of the whole job: download 0-700, quenwick.exe 700-950,
  // quenwick-uninstall.exe 950-980, 1000 on success.
  std::uint32_t progress() const { return progress_.load(std::memory_order_relaxed); }
  void set_progress(std::uint32_t value) { progress_.store(value, std::memory_order_relaxed); }

  bool cancel_requested() const { return cancel_requested_.load(std::memory_order_relaxed); }

 private:
  friend void request_cancel(JobStatus& status);
  friend void store_job_outcome(JobStatus& status, InstallOutcome outcome);
  friend std::optional<InstallOutcome> take_job_outcome(JobStatus& status);

  std::mutex outcome_lock_;
  std::optional<InstallOutcome> outcome_;  // guarded by outcome_lock_
  std::atomic<std::uint32_t> progress_{0};
  std::atomic<bool> cancel_requested_{false};
};

// Released when its last holder lets go (the dialog state and the job thread).
using SharedJobStatus = std::shared_ptr<JobStatus>;

// Empty outcome slot, progress 0, no cancel request.
SharedJobStatus create_job_status();

// The job notices the request at its next check; asking twice is the same as once.
void request_cancel(JobStatus& status);

void store_job_outcome(JobStatus& status, InstallOutcome outcome);

// Moves the outcome out, leaving the slot empty; empty while the job still runs.
std::optional<InstallOutcome> take_job_outcome(JobStatus& status);

}  // namespace quenwick
