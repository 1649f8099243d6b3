#include "install/file_replacement.h"

#include <windows.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/disk_changes.h"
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

// Every byte of `data`, continuing after partial writes. A write that accepts nothing fails.
[[nodiscard]] std::expected<void, std::string> write_all(HANDLE file,
                                                         std::span<const std::byte> data) {
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x4000'0000));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), piece, &written, nullptr)) {
      const DWORD error = GetLastError();
      return std::unexpected(os_error_text(error));
    }
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data = data.subspan(written);
  }
  return {};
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
  if (!MoveFileExW(new_path.c_str(), target_path.c_str(), kMoveFlags)) {
    const DWORD refused = GetLastError();
    if (!target_in_use(refused)) return std::unexpected(os_error_text(refused));
    // A program in use can still be renamed (replacing an older set-aside copy), which frees its
    // name for the new file.
    if (!MoveFileExW(target_path.c_str(), aside_path.c_str(), kMoveFlags)) {
      const DWORD error = GetLastError();
      return std::unexpected(os_error_text(error));
    }
    note_disk_change(DiskChange::FileMoved, target_path, aside_path);
    if (!MoveFileExW(new_path.c_str(), target_path.c_str(), kMoveFlags)) {
      const DWORD error = GetLastError();
      // The previous program goes back to its name; if even that fails it stays whole as the
      // set-aside file, which the next run finds.
      if (MoveFileExW(aside_path.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        note_disk_change(DiskChange::FileMoved, aside_path, target_path);
      }
      return std::unexpected(os_error_text(error));
    }
  }
  note_disk_change(DiskChange::FileMoved, new_path, target_path);
  // A set-aside copy that still runs stays until a later replacement finds it free.
  if (DeleteFileW(aside_path.c_str())) note_disk_change(DiskChange::FileDeleted, aside_path);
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
    const UniqueHandle file(CreateFileW(new_path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      return write_failed(target, os_error_text(error));
    }
    note_disk_change(DiskChange::FileCreated, new_path);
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
      if (auto result = write_all(file.get(), std::span(buffer).first(*count)); !result) {
        outcome = write_failed(target, result.error());
        break;
      }
      written += *count;
      status.set_progress(
          copy_progress(written, entry.uncompressed_size, progress_start, progress_end));
    }
    // On disk before it is moved into place, so that a power cut after the move cannot leave a
    // program file that is empty or partly written.
    if (outcome.is_success()) {
      if (!FlushFileBuffers(file.get())) {
        const DWORD error = GetLastError();
        outcome = write_failed(target, os_error_text(error));
      } else {
        note_disk_change(DiskChange::FileWritten, new_path);
        identity = open_file_identity(file.get());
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
  if (!outcome.is_success() && DeleteFileW(new_path.c_str())) {
    note_disk_change(DiskChange::FileDeleted, new_path);
  }
  return outcome;
}

}  // namespace quenwick
