// The install job: the one operation that turns an install request (folder, desktop shortcut,
// whether to close a running copy) into an installed Quenwick. Downloads and verifies the payload,
// opens it as an archive, finds the two program files and hands them to the install transaction.
// The downloaded payload file never outlives the job.
#pragma once

#include <string>

#include "base/install_outcome.h"
#include "base/job_status.h"
#include "install/install_request.h"
#include "payload/payload_descriptor.h"

namespace quenwick {

inline constexpr char kUnreadablePayloadMessage[] =
    "Couldn't read the Quenwick installation files ({}).";
inline constexpr char kMissingFilesMessage[] =
    "The Quenwick installation files are missing. Download setup again.";

// Runs on the calling thread, which must have COM initialised as a single-threaded apartment.
// Progress as ProgressPlan (job_status.h) lays it out. The outcome is not stored in the job
// status; that is the caller's business.
[[nodiscard]] InstallOutcome run_install_job(const PayloadDescriptor& payload,
                                             const InstallRequest& request, JobStatus& status);

}  // namespace quenwick
