// Downloading the payload: one HTTPS request, streamed in 256 KiB chunks into a new temporary
// file. The network calls run on the read-ahead's thread (read_ahead.h), which receives the
// next chunk while the calling thread works on the current one: each chunk is counted against
// the expected size, hashed, written whole and only then reflected in the job's progress (the
// download's share of ProgressPlan), so the file never holds a byte beyond the expected size and
// is verified without a second read. A cancel request is honoured before every chunk and ends any
// wait for the network at once; the payload is accepted only with the descriptor's size and SHA-256
// digest.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string_view>

#include "base/install_outcome.h"
#include "base/job_status.h"
#include "payload/payload_descriptor.h"
#include "payload/root_certificates.h"
#include "payload/temp_file.h"

namespace quenwick {

inline constexpr std::size_t kDownloadChunkSize = 262'144;

struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  // Bounds the wait for the response and, separately, the filling of each chunk of the body
  // (however many reads the server's pieces take).
  std::chrono::milliseconds request_timeout{600'000};
  // The only trusted root certificates, DER-encoded one after another.
  std::string_view root_certificates = built_in_root_certificates();

  // What the setup itself uses: 15 s, 600 s and the built-in roots (download_settings_win.cpp;
  // the test variant of the setup links its own definition in its place).
  static DownloadSettings product();
};

// The verified payload file (its handle open, positioned at its end), or cancelled, or failed
// with the user's message. The temporary file never outlives a failure or a cancellation, and
// the returned one goes when its handle is closed.
[[nodiscard]] std::expected<PayloadFile, InstallOutcome> download_payload(
    const PayloadDescriptor& payload, JobStatus& status,
    const DownloadSettings& settings = DownloadSettings::product());

}  // namespace quenwick
