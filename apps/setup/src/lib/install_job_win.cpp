#include "lib/install_job.h"

#include <optional>
#include <vector>

#include "archive/archive.h"
#include "base/product.h"
#include "base/text.h"
#include "payload/download.h"
#include "install/install_transaction.h"

namespace quenwick {
namespace {

InstallOutcome install_from(const PayloadFile& payload_file, const InstallRequest& request,
                            JobStatus& status) {
  std::optional<PayloadFiles> files;
  {
    // The payload file stays open; the reader opens it again by path, sharing deletion as the
    // payload file requires.
    std::expected<std::vector<ArchiveEntry>, std::string> entries = open_archive(payload_file.path);
    if (!entries) {
      return InstallOutcome::failed(fill_template(kUnreadablePayloadMessage, {entries.error()}));
    }
    std::optional<ArchiveEntry> program = find_entry(*entries, kProgramFileName);
    std::optional<ArchiveEntry> uninstaller = find_entry(*entries, kUninstallerFileName);
    if (!program || !uninstaller) return InstallOutcome::failed(kMissingFilesMessage);
    files = PayloadFiles{payload_file.path, std::move(*program), std::move(*uninstaller)};
  }  // the entry list is released before the transaction starts
  return run_install_transaction(*files, request, status, ProgressPlan::kDownloadEnd);
}

}  // namespace

InstallOutcome run_install_job(const PayloadDescriptor& payload, const InstallRequest& request,
                               JobStatus& status) {
  std::expected<PayloadFile, InstallOutcome> payload_file = download_payload(payload, status);
  if (!payload_file) return std::move(payload_file.error());

  // Closing the payload file when it goes out of scope deletes it, whatever the outcome.
  return install_from(*payload_file, request, status);
}

}  // namespace quenwick
