/*
 * Replaces a target file with an archive member by writing the member to a neighbouring "new" file
 * and renaming that over the target only once it is complete and its checksum has passed.
 * replace_file drives the order: copy_member fills the new file, swap_in puts it in place, and any
 * outcome but success deletes the new file. A cancelled copy or a damaged archive therefore leaves
 * the target untouched.
 */
#include "payload/file_replacement.h"

#include <windows.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "lib/file_system.h"
#include "lib/os_error.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "lib/win_handles.h"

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
std::expected<void, std::string> write_all(HANDLE file, std::span<const std::byte> data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so each call gets at most 1 GiB: 2.5 GiB goes out as 1, 1
    // and 0.5. A plain cast of exactly 4 GiB would give 0.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x4000'0000));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), piece, &written, nullptr)) {
      const DWORD error = GetLastError();
      return std::unexpected(os_error_text(error));
    }
    // The span would not shrink after an empty write, and the loop would never end.
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data = data.subspan(written);
  }
  return {};
}

std::optional<std::string> rename_replacing(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  const DWORD error = GetLastError();
  return os_error_text(error);
}

// Moves the verified new file to the target. The error is the failing rename's.
std::optional<std::string> swap_in(const std::string& target, const std::wstring& new_path) {
  const std::wstring target_path = to_wide(target);
  const std::wstring aside_path = to_wide(replace_extension(target, "old"));
  // Usually there is no set-aside file; one that is still in use stays.
  DeleteFileW(aside_path.c_str());
  // A missing target skips the delete; a refused delete falls through to the set-aside rename
  // below.
  if (!path_exists(target) || DeleteFileW(target_path.c_str())) {
    return rename_replacing(new_path, target_path);
  }
  // The target cannot be deleted, typically because it is running: it can still be renamed.
  if (auto error = rename_replacing(target_path, aside_path)) return error;
  return rename_replacing(new_path, target_path);
}

// Writes the member to the new file and verifies it; the buffer, the file and the reader are
// released, in that order, before this returns.
InstallOutcome copy_member(const std::string& archive_path, const ArchiveEntry& entry,
                           const std::string& target, const std::wstring& new_path,
                           JobStatus& status, std::uint32_t progress_start,
                           std::uint32_t progress_end, bool cancellable) {
  // Opened before the new file is created, so an entry that cannot be opened creates nothing on
  // disk.
  std::expected<EntryReader, std::string> reader = open_entry(archive_path, entry);
  if (!reader) return damaged(reader.error());

  // Stays success unless the loop breaks with a cancellation or an error; the normal end leaves it
  // alone.
  InstallOutcome outcome = InstallOutcome::success();
  {
    // CREATE_ALWAYS empties a new file left over from an earlier run.
    const UniqueHandle file(CreateFileW(new_path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      return write_failed(target, os_error_text(error));
    }
    std::vector<std::byte> buffer(kCopyBufferSize);
    std::uint64_t written = 0;
    for (;;) {
      // Checked once per chunk, so a request made during a read or write takes effect after that
      // chunk. No check follows the loop: the swap cannot be cancelled.
      if (cancellable && status.cancel_requested()) {
        outcome = InstallOutcome::cancelled();
        break;
      }
      const std::expected<std::size_t, std::string> count = read_entry(*reader, buffer);
      if (!count) {
        outcome = damaged(count.error());
        break;
      }
      if (*count == 0) break;  // complete, CRC-32 verified
      // Only the bytes just read are written; the rest of the buffer may still hold an earlier
      // chunk.
      if (auto result = write_all(file.get(), std::span(buffer).first(*count)); !result) {
        outcome = write_failed(target, result.error());
        break;
      }
      written += *count;
      status.set_progress(
          copy_progress(written, entry.uncompressed_size, progress_start, progress_end));
    }
  }  // the buffer, then the file
  return outcome;
}

}  // namespace

// Maps bytes written onto the range from start to end, rounding down: 50 of 200 bytes between 10
// and 90 gives 10 + 50 * 80 / 200 = 30. The end must not be below the start, or the unsigned
// difference wraps.
std::uint32_t copy_progress(std::uint64_t written, std::uint64_t size, std::uint32_t start,
                            std::uint32_t end) {
  // An empty member would otherwise divide by zero; with nothing written it reports the start.
  const std::uint64_t whole = size == 0 ? 1 : size;
  const std::uint64_t span = static_cast<std::uint32_t>(end - start);
  // The clamp keeps the result from passing the end if more than the declared size is written.
  return static_cast<std::uint32_t>(start + std::min(written, whole) * span / whole);
}

InstallOutcome replace_file(const std::string& archive_path, const ArchiveEntry& entry,
                            const std::string& target, JobStatus& status,
                            std::uint32_t progress_start, std::uint32_t progress_end,
                            bool cancellable) {
  const std::wstring new_path = to_wide(replace_extension(target, "new"));
  InstallOutcome outcome = copy_member(archive_path, entry, target, new_path, status,
                                       progress_start, progress_end, cancellable);
  if (outcome.is_success()) {
    // A failed swap becomes a failed outcome here, so the cleanup below covers it too.
    if (auto error = swap_in(target, new_path)) outcome = write_failed(target, *error);
  }
  // copy_member has closed its handle by now. The result is ignored because the file may never
  // have been created.
  if (!outcome.is_success()) DeleteFileW(new_path.c_str());
  return outcome;
}

}  // namespace quenwick
