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

// The progress plan: where each stage of the install job moves the job's progress, in
// thousandths of the whole job. Every stage and the progress page read their marks from here.
struct ProgressPlan {
  static constexpr std::uint32_t kStart = 0;
  // The download moves it from kStart to kDownloadEnd as bytes arrive.
  static constexpr std::uint32_t kDownloadEnd = 700;
  // quenwick.exe is written from kDownloadEnd to kProgramEnd.
  static constexpr std::uint32_t kProgramEnd = 950;
  // quenwick-uninstall.exe is written from kProgramEnd to kUninstallerEnd.
  static constexpr std::uint32_t kUninstallerEnd = 980;
  // Set by a successful installation only; the shortcuts and the registry have no share.
  static constexpr std::uint32_t kDone = 1000;
};

class JobStatus {
 public:
  // Thousandths of the whole job, as ProgressPlan lays them out.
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
