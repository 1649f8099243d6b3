// The arithmetic and texts of the download that need no system call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenwick {

inline constexpr char kDownloadFailedMessage[] =
    "Couldn't download Quenwick ({}). Check your internet connection and try again.";
inline constexpr char kVerificationFailedMessage[] =
    "The downloaded Quenwick files failed verification. Download the latest setup and try again.";
inline constexpr char kDownloadIncompleteMessage[] =
    "Couldn't complete the Quenwick download ({}).";

// The download's share of the job's progress (ProgressPlan, job_status.h):
// floor(total * ProgressPlan::kDownloadEnd / expected), in thousandths; the end mark when nothing
// is expected.
std::uint32_t download_progress(std::uint64_t total, std::uint64_t expected);

// 64 lower-case hexadecimal digits.
std::string lower_hex(const std::array<std::uint8_t, 32>& digest);

}  // namespace quenwick
