// Placing one program file from the payload archive at its final path: the member is written to
// a temporary file beside the target (the target's extension replaced by "new"), verified to its
// last byte and flushed to disk before the installed file is touched; only then is the new file
// moved over the target in one step. A target in use (a running program, a file held open by a
// scanner) is renamed aside first (extension "old"), which Windows allows, and the new file
// takes its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "base/file_system.h"
#include "base/install_outcome.h"
#include "base/job_status.h"

namespace quenwick {

inline constexpr std::size_t kCopyBufferSize = 262'144;

// The job's progress after `written` of `size` bytes: start + (end - start) * written / size,
// rounded down, with written capped at size and a size of 0 counted as 1.
std::uint32_t copy_progress(std::uint64_t written, std::uint64_t size, std::uint32_t start,
                            std::uint32_t end);

// Whether a cancel request in the job status ends a file replacement.
enum class CancelMode {
  Honoured,  // a cancel request seen before a read ends the call as cancelled
  Ignored,   // the file is placed whatever the job status says
};

// Replaces `target` with the member `entry` of the archive at `archive_path`, moving the job's
// progress from `progress_start` to `progress_end` as bytes are written. With
// CancelMode::Honoured, a cancel request seen before a read ends the call as cancelled. On every
// way out other than success the temporary file is gone and the target unchanged (should even
// moving the set-aside file back fail, it stays whole under the set-aside name). After success a
// set-aside file that is no longer in use is deleted. After success, `placed` (when given) holds
// the identity of the file this call wrote and moved to the target, or stays absent when the
// system could not say it.
[[nodiscard]] InstallOutcome replace_file(const std::string& archive_path,
                                          const ArchiveEntry& entry, const std::string& target,
                                          JobStatus& status, std::uint32_t progress_start,
                                          std::uint32_t progress_end, CancelMode cancel,
                                          std::optional<FileIdentity>* placed = nullptr);

}  // namespace quenwick
