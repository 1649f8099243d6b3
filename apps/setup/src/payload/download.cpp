/*
 * Fetches the payload into a temporary file and returns it only when status, size and digest all
 * fit. The response's head is judged before a file is created; then the loop receives into the
 * sink's buffers while the sink hashes and writes them. The sink's finish() must come before the
 * digest is taken, because until then its thread may still be updating the same hash. Trouble up
 * to the response's head is reported as a failed download, later trouble as an incomplete one, and
 * a mismatch as failed verification.
 */
#include "payload/download.h"

#include <cstdint>
#include <vector>

#include "lib/text.h"
#include "payload/chunk_sink.h"
#include "payload/download_rules.h"
#include "payload/http_status.h"
#include "payload/https_client.h"
#include "payload/sha256.h"

namespace quenwick {
namespace {

InstallOutcome download_failed(std::string_view description) {
  return InstallOutcome::failed(fill_template(kDownloadFailedMessage, {description}));
}

InstallOutcome incomplete(std::string_view description) {
  return InstallOutcome::failed(fill_template(kDownloadIncompleteMessage, {description}));
}

InstallOutcome verification_failed() {
  return InstallOutcome::failed(kVerificationFailedMessage);
}

// Owns the payload file until the download has been verified: every other way out deletes it.
class PendingFile {
 public:
  explicit PendingFile(PayloadFile file) : file_(std::move(file)) {}
  ~PendingFile() {
    // A file whose handle has been moved out by keep() is left alone.
    if (file_.handle) discard(file_);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const PayloadFile& get() const { return file_; }
  PayloadFile keep() { return std::move(file_); }

 private:
  PayloadFile file_;
};

}  // namespace

std::expected<PayloadFile, InstallOutcome> download_payload(const PayloadDescriptor& payload,
                                                            JobStatus& status,
                                                            const DownloadSettings& settings) {
  const HttpsSettings https{settings.connect_timeout, settings.request_timeout,
                            settings.root_certificates, process_environment()};
  std::expected<HttpsClient, std::string> client = HttpsClient::create(https, payload.url);
  if (!client) return std::unexpected(download_failed(client.error()));

  std::expected<HttpsResponse, std::string> response = client->get(payload.url);
  if (!response) return std::unexpected(download_failed(response.error()));
  if (std::optional<std::string> error = http_status_error(response->status())) {
    return std::unexpected(download_failed(*error));
  }
  // Reached by a status that http_status_error lets pass but that still doesn't announce the
  // requested content.
  if (response->status() < 200 || response->status() > 299) {
    return std::unexpected(verification_failed());
  }
  // The length is optional: a response without one goes on, and the count of received bytes
  // decides instead.
  if (response->content_length() && *response->content_length() != payload.expected_size) {
    return std::unexpected(verification_failed());
  }

  std::expected<std::string, std::string> folder = temp_folder();
  if (!folder) return std::unexpected(incomplete(folder.error()));
  std::expected<PayloadFile, std::string> created = create_temp_file(*folder);
  if (!created) return std::unexpected(incomplete(created.error()));
  // Declared before the hash and the sink, so it is destroyed after them: on an early return the
  // sink's thread has ended before the file is discarded.
  PendingFile file(std::move(*created));

  std::expected<Sha256, std::string> sha = Sha256::create();
  if (!sha) return std::unexpected(incomplete(sha.error()));
  ChunkSink sink(*sha, file.get(), status, payload.expected_size, kDownloadChunkSize,
                 kDownloadChunkBuffers);
  // A chunk that could not be hashed or written ended the download before anything that is
  // noticed later: its failure is the one reported.
  const auto stop = [&sink](InstallOutcome outcome) -> std::unexpected<InstallOutcome> {
    // Waits for the chunks still queued, so even a cancelled download is reported as incomplete if
    // one of them failed.
    if (auto consumed = sink.finish(); !consumed) {
      return std::unexpected(incomplete(consumed.error()));
    }
    return std::unexpected(std::move(outcome));
  };
  std::uint64_t total = 0;
  for (;;) {
    if (status.cancel_requested()) return stop(InstallOutcome::cancelled());
    // next_buffer() may wait here until the sink has freed a slot.
    std::expected<std::size_t, std::string> count = response->read(sink.next_buffer());
    if (!count) return stop(incomplete(count.error()));
    // A read of zero bytes marks the end of the body, complete or not.
    if (*count == 0) break;
    // Counted before the chunk is handed over. With 300,000 bytes expected, reads of 262,144 and
    // 37,856 pass, and a single further byte ends the download.
    total += *count;
    // At most one surplus chunk is ever received, and none of it is hashed or written.
    if (total > payload.expected_size) return stop(verification_failed());
    if (auto handed = sink.submit(*count); !handed) {
      // No need for `stop` here: the error already comes from the sink.
      return std::unexpected(incomplete(handed.error()));
    }
  }
  if (auto consumed = sink.finish(); !consumed) {
    return std::unexpected(incomplete(consumed.error()));
  }
  // Only a short body can get this far, such as one that ended after 262,144 of 300,000 bytes.
  if (total != payload.expected_size) return std::unexpected(verification_failed());

  std::expected<std::array<std::uint8_t, 32>, std::string> digest = sha->finish();
  if (!digest) return std::unexpected(incomplete(digest.error()));
  // Compared as text, so the descriptor's digest has to be in lower case to match.
  if (lower_hex(*digest) != payload.expected_sha256) return std::unexpected(verification_failed());
  // The sink still refers to this file, but finish() has left it nothing to write.
  return file.keep();
}

}  // namespace quenwick
