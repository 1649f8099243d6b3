/*
 * Integer arithmetic for the progress mark and the text form of a digest.
 */
#include "payload/download_rules.h"

#include "base/job_status.h"
#include "base/text.h"

namespace quenwick {

std::uint32_t download_progress(std::uint64_t total, std::uint64_t expected) {
  if (expected == 0) return ProgressPlan::kDownloadEnd;
  // Multiplied first, because `total / expected` alone would stay 0 until the last byte.
  return static_cast<std::uint32_t>(total * ProgressPlan::kDownloadEnd / expected);
}

std::string lower_hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    // High half first: 0xA3 becomes "a3".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace quenwick
