#include "install/file_replacement.h"

#include <windows.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/changes.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {
namespace {

constexpr char kDamagedMessage[] = "This installer is damaged ({}). Download it again.";
constexpr char kWriteMessage[] = "Couldn't write {}: {}";

InstallOutcome damaged(std::string_view error) {
  return InstallOutcome::failed(fill_template(kDamagedMessage, {error}));
}

InstallOutcome write_failed(const std::string& target, std::string_view error) {
  return InstallOutcome::failed(fill_template(kWriteMessage, {target, error}));
}

// The text of a failed write: the OS error, or for a write the system accepted nothing of, the
// words for that.
std::string write_error_text(DWORD error) {
  if (error == ERROR_SUCCESS) return "failed to write whole buffer";
  return os_error_text(error);
}

// Every move replaces its destination in one step and returns only once it is on disk.
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Whether a refused move over the target means that the target is in use: a running program
// (access denied), a file another program holds open with delete sharing (access denied where
// the system does not let an open file be replaced), or without it (sharing violation).
bool target_in_use(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Moves the verified new file to the target; the error is the OS error text of the move that
// failed.
// The installed file is never removed before its replacement is in place: at every moment,
// even if the process is killed between two moves, the target or the set-aside file holds a
// whole program, and a failure leaves the target as it was.
[[nodiscard]] std::expected<void, std::string> swap_in(const std::string& target,
                                                       const std::wstring& new_path) {
  const std::wstring target_path = to_wide(target);
  const std::wstring aside_path = to_wide(replace_extension(target, "old"));
  std::expected<Undo, DWORD> placed = move_file(new_path, target_path, kMoveFlags);
  if (!placed) {
    if (!target_in_use(placed.error())) return std::unexpected(os_error_text(placed.error()));
    // A program in use can still be renamed (replacing an older set-aside copy), which frees its
    // name for the new file.
    std::expected<Undo, DWORD> set_aside = move_file(target_path, aside_path, kMoveFlags);
    if (!set_aside) return std::unexpected(os_error_text(set_aside.error()));
    placed = move_file(new_path, target_path, kMoveFlags);
    if (!placed) {
      // The previous program goes back to its name; if even that fails it stays whole as the
      // set-aside file, which the next run finds.
      (*set_aside)();
      return std::unexpected(os_error_text(placed.error()));
    }
  }
  // A set-aside copy that still runs stays until a later replacement finds it free.
  (void)delete_file(aside_path);
  return {};
}

// Writes the member to the new file and verifies it; the buffer, the file and the reader are
// released, in that order, before this returns. `identity` receives the new file's identity,
// read through the handle that wrote it.
InstallOutcome copy_member(const std::string& archive_path, const ArchiveEntry& entry,
                           const std::string& target, const std::wstring& new_path,
                           JobStatus& status, std::uint32_t progress_start,
                           std::uint32_t progress_end, CancelMode cancel,
                           std::optional<FileIdentity>& identity) {
  std::expected<EntryReader, std::string> reader = open_entry(archive_path, entry);
  if (!reader) return damaged(reader.error());

  InstallOutcome outcome = InstallOutcome::success();
  {
    std::expected<NewFile, DWORD> file = create_file(new_path, NewFileKind::Staged);
    if (!file) return write_failed(target, os_error_text(file.error()));
    std::vector<std::byte> buffer(kCopyBufferSize);
    std::uint64_t written = 0;
    for (;;) {
      if (cancel == CancelMode::Honoured && status.cancel_requested()) {
        outcome = InstallOutcome::cancelled();
        break;
      }
      const std::expected<std::size_t, std::string> count = read_entry(*reader, buffer);
      if (!count) {
        outcome = damaged(count.error());
        break;
      }
      if (*count == 0) break;  // complete, CRC-32 verified
      if (auto result = file->write(std::span(buffer).first(*count)); !result) {
        outcome = write_failed(target, write_error_text(result.error()));
        break;
      }
      written += *count;
      status.set_progress(
          copy_progress(written, entry.uncompressed_size, progress_start, progress_end));
    }
    // On disk before it is moved into place, so that a power cut after the move cannot leave a
    // program file that is empty or partly written.
    if (outcome.is_success()) {
      if (auto flushed = file->complete(/*flush=*/true); !flushed) {
        outcome = write_failed(target, os_error_text(flushed.error()));
      } else {
        identity = open_file_identity(file->handle());
      }
    }
  }  // the buffer, then the file
  return outcome;
}

}  // namespace

std::uint32_t copy_progress(std::uint64_t written, std::uint64_t size, std::uint32_t start,
                            std::uint32_t end) {
  const std::uint64_t whole = size == 0 ? 1 : size;
  const std::uint64_t span = static_cast<std::uint32_t>(end - start);
  return static_cast<std::uint32_t>(start + std::min(written, whole) * span / whole);
}

InstallOutcome replace_file(const std::string& archive_path, const ArchiveEntry& entry,
                            const std::string& target, JobStatus& status,
                            std::uint32_t progress_start, std::uint32_t progress_end,
                            CancelMode cancel, std::optional<FileIdentity>* placed) {
  const std::wstring new_path = to_wide(replace_extension(target, "new"));
  std::optional<FileIdentity> identity;
  InstallOutcome outcome = copy_member(archive_path, entry, target, new_path, status,
                                       progress_start, progress_end, cancel, identity);
  if (outcome.is_success()) {
    if (auto swapped = swap_in(target, new_path); !swapped) {
      outcome = write_failed(target, swapped.error());
    } else if (placed) {
      *placed = identity;
    }
  }
  if (!outcome.is_success()) (void)delete_file(new_path);
  return outcome;
}

}  // namespace quenwick
