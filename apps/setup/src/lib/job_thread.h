// The job thread of the interactive road: the install job runs there, beside the dialog, and
// leaves its outcome in the shared job status, the only way back. The thread is never joined.
#pragma once

#include <expected>
#include <string>

#include "base/job_status.h"
#include "install/install_request.h"
#include "payload/payload_descriptor.h"

namespace quenwick {

inline constexpr char kJobThreadFailedMessage[] = "Couldn't start the installation ({}).";

// Starts the install job on a new thread with its own COM apartment and copies of the arguments;
// the job status it shares with the thread. When the thread cannot be created,
// kJobThreadFailedMessage with the Windows error text, and no job runs.
[[nodiscard]] std::expected<SharedJobStatus, std::string> start_install_job(
    const PayloadDescriptor& payload, const InstallRequest& request);

}  // namespace quenwick
