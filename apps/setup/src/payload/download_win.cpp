#include "payload/download.h"

#include <cstdint>
#include <span>

#include "base/text.h"
#include "payload/download_rules.h"
#include "payload/http_status.h"
#include "payload/https_client.h"
#include "payload/read_ahead.h"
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

}  // namespace

std::expected<PayloadFile, InstallOutcome> download_payload(const PayloadDescriptor& payload,
                                                            JobStatus& status,
                                                            const DownloadSettings& settings) {
  const HttpsSettings https{settings.connect_timeout, settings.request_timeout,
                            settings.root_certificates, process_environment()};
  std::expected<HttpsClient, std::string> client = HttpsClient::create(https, payload.url);
  if (!client) return std::unexpected(download_failed(client.error()));

  // The client's calls run on the read-ahead's thread; this thread waits for their results and
  // sees a cancel request while it waits, whatever the network does.
  ReadAhead transfer(https_get_transfer(std::move(*client), payload.url), kDownloadChunkSize,
                     settings.request_timeout, payload.expected_size);
  std::expected<ResponseHead, TransferStop> response = transfer.open(status);
  if (!response) {
    if (response.error().cancelled) return std::unexpected(InstallOutcome::cancelled());
    return std::unexpected(download_failed(response.error().description));
  }
  if (auto checked = check_http_status(response->status); !checked) {
    return std::unexpected(download_failed(checked.error()));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(verification_failed());
  }
  if (response->content_length && *response->content_length != payload.expected_size) {
    return std::unexpected(verification_failed());
  }

  std::expected<std::string, std::string> folder = temp_folder();
  if (!folder) return std::unexpected(incomplete(folder.error()));
  std::expected<PayloadFile, std::string> created = create_temp_file(*folder);
  if (!created) return std::unexpected(incomplete(created.error()));
  // Every way out before the end closes the file, and with it the system deletes it.
  PayloadFile file = std::move(*created);

  std::expected<Sha256, std::string> sha = Sha256::create();
  if (!sha) return std::unexpected(incomplete(sha.error()));
  // Each chunk is counted, hashed and written here while the read-ahead fills the other of its
  // two buffers with the next one, so memory stays the same whatever the size of the payload.
  std::uint64_t total = 0;
  for (;;) {
    if (status.cancel_requested()) return std::unexpected(InstallOutcome::cancelled());
    std::expected<std::span<const std::uint8_t>, TransferStop> chunk = transfer.next(status);
    if (!chunk) {
      if (chunk.error().cancelled) return std::unexpected(InstallOutcome::cancelled());
      return std::unexpected(incomplete(chunk.error().description));
    }
    if (chunk->empty()) break;
    total += chunk->size();
    // At most one surplus chunk is ever received, and none of it is hashed or written.
    if (total > payload.expected_size) return std::unexpected(verification_failed());
    if (auto hashed = sha->update(*chunk); !hashed) {
      return std::unexpected(incomplete(hashed.error()));
    }
    if (auto written = write_all(file, *chunk); !written) {
      return std::unexpected(incomplete(written.error()));
    }
    status.set_progress(download_progress(total, payload.expected_size));
  }
  // The received bytes count as one change to the disk, made once the last of them is written;
  // the file is not flushed (it is read back at once, and never outlives the run), so this
  // cannot fail.
  (void)file.temp.complete(/*flush=*/false);
  if (total != payload.expected_size) return std::unexpected(verification_failed());

  std::expected<std::array<std::uint8_t, 32>, std::string> digest = sha->finish();
  if (!digest) return std::unexpected(incomplete(digest.error()));
  if (lower_hex(*digest) != payload.expected_sha256) return std::unexpected(verification_failed());
  return file;
}

}  // namespace quenwick
