// The archive file on Windows: opened by path, read-only, sharing everything, because the
// install job keeps the downloaded payload file open (for reading and writing, and marked for
// deletion when it closes) while the reader works on it: an open that does not share deletion
// is refused.

#include <windows.h>

#include <algorithm>
#include <optional>

#include "archive/archive.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {
namespace {

class WindowsFile final : public ReadAt {
 public:
  explicit WindowsFile(UniqueHandle handle) : handle_(std::move(handle)) {}

  [[nodiscard]] std::expected<std::uint64_t, std::string> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_.get(), &size)) return std::unexpected(os_error_text(GetLastError()));
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Seeks only when the offset differs from where the last read ended, then reads from the
  // file position. (A read that carries its offset in an OVERLAPPED costs a round trip to the
  // wineserver under Wine, about 70 us, against 1.5 us for a plain read.)
  [[nodiscard]] std::expected<std::size_t, std::string> read_at(
      std::uint64_t offset, std::span<std::byte> buffer) override {
    if (position_ != offset) {
      LARGE_INTEGER distance{};
      distance.QuadPart = static_cast<LONGLONG>(offset);
      // An offset past 2^63 turns negative here, and the seek refuses it.
      if (!SetFilePointerEx(handle_.get(), distance, nullptr, FILE_BEGIN)) {
        return std::unexpected(os_error_text(GetLastError()));
      }
      position_ = offset;
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD count = 0;
    if (!ReadFile(handle_.get(), buffer.data(), want, &count, nullptr)) {
      const DWORD error = GetLastError();
      position_.reset();  // unknown after a failed read: the next read seeks
      return std::unexpected(os_error_text(error));
    }
    *position_ += count;
    return count;
  }

 private:
  UniqueHandle handle_;
  std::optional<std::uint64_t> position_ = 0;  // the file position: a new handle starts at 0
};

[[nodiscard]] std::expected<std::unique_ptr<ReadAt>, std::string> open_read_only(
    const std::string& path) {
  const std::wstring wide_path = to_wide(path);
  UniqueHandle handle(CreateFileW(wide_path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(os_error_text(GetLastError()));
  return std::make_unique<WindowsFile>(std::move(handle));
}

}  // namespace

std::expected<std::vector<ArchiveEntry>, std::string> open_archive(const std::string& path) {
  auto file = open_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return open_archive(**file);
}

std::expected<EntryReader, std::string> open_entry(const std::string& path,
                                                   const ArchiveEntry& entry) {
  auto file = open_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return open_entry(std::move(*file), entry);
}

}  // namespace quenwick
