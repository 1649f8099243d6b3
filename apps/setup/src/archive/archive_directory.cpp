// Finding the end record and parsing the central directory.

#include <algorithm>

#include "archive/archive.h"
#include "archive/little_endian.h"
#include "base/text.h"

namespace quenwick {
namespace {

constexpr std::uint64_t kEndSearchWindow = 256 * 1024;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::uint32_t kDirectoryRecordSignature = 0x02014B50;

struct EndRecord {
  std::uint16_t record_count;
  std::uint32_t directory_size;
  std::uint32_t directory_offset;
};

// Searches `tail` (the last bytes of a file of `file_size` bytes) backwards for an end record
// that sits right after the directory it describes: its directory offset plus size must equal
// its own position in the file. A signature that fails this test (inside a comment, say) is
// passed over. The record nearest the end of the file wins.
std::optional<EndRecord> find_end_record(std::span<const std::byte> tail, std::uint64_t file_size) {
  if (tail.size() < kEndRecordSize) return std::nullopt;
  const std::uint64_t tail_start = file_size - tail.size();
  for (std::size_t p = tail.size() - kEndRecordSize + 1; p-- > 0;) {
    if (load_u32(tail, p) != kEndRecordSignature) continue;
    const EndRecord record{load_u16(tail, p + 10), load_u32(tail, p + 12), load_u32(tail, p + 16)};
    if (std::uint64_t{record.directory_offset} + record.directory_size == tail_start + p) {
      return record;
    }
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<std::vector<ArchiveEntry>, std::string> damaged() {
  return std::unexpected(std::string(kArchiveDamagedText));
}

// Parses `count` records from the directory bytes. Each record's fixed part and name must lie
// inside the directory; its extra field and comment need not (only a following record's
// signature test would then fail). Bytes after the last record are ignored.
[[nodiscard]] std::expected<std::vector<ArchiveEntry>, std::string> parse_directory(
    std::span<const std::byte> directory, std::uint16_t count, std::uint64_t directory_offset) {
  std::vector<ArchiveEntry> entries;
  entries.reserve(std::min<std::size_t>(count, directory.size() / kDirectoryRecordSize));
  std::uint64_t q = 0;  // may step past the directory's end; then the next record fails
  for (std::uint16_t i = 0; i < count; ++i) {
    if (q + 4 > directory.size()) return damaged();
    const std::size_t at = static_cast<std::size_t>(q);
    if (load_u32(directory, at) != kDirectoryRecordSignature) return damaged();
    if (q + kDirectoryRecordSize > directory.size()) return damaged();
    const std::uint16_t name_length = load_u16(directory, at + 28);
    const std::uint16_t extra_length = load_u16(directory, at + 30);
    const std::uint16_t comment_length = load_u16(directory, at + 32);
    if (q + kDirectoryRecordSize + name_length > directory.size()) return damaged();

    ArchiveEntry entry;
    const auto name = directory.subspan(at + kDirectoryRecordSize, name_length);
    entry.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    if (!is_valid_utf8(entry.name)) return damaged();
    entry.compression_method = load_u16(directory, at + 10);
    entry.crc32 = load_u32(directory, at + 16);
    entry.compressed_size = load_u32(directory, at + 20);
    entry.uncompressed_size = load_u32(directory, at + 24);
    entry.local_header_offset = load_u32(directory, at + 42);
    // The member's data must end at or before the start of the directory.
    if (entry.local_header_offset + entry.compressed_size > directory_offset) return damaged();

    entries.push_back(std::move(entry));
    q += kDirectoryRecordSize + name_length + extra_length + comment_length;
  }
  return entries;
}

}  // namespace

std::expected<std::vector<ArchiveEntry>, std::string> open_archive(ReadAt& file) {
  const auto file_size = file.size();
  if (!file_size) return std::unexpected(file_size.error());
  const std::uint64_t length = *file_size;

  // One read of at most the last 256 KiB holds every end record this reader accepts.
  std::vector<std::byte> tail(static_cast<std::size_t>(std::min(length, kEndSearchWindow)));
  if (auto read = read_exact(file, length - tail.size(), tail); !read) {
    return std::unexpected(std::move(read.error()));
  }
  const auto end = find_end_record(tail, length);
  if (!end) return std::vector<ArchiveEntry>{};
  tail.clear();
  tail.shrink_to_fit();

  // The directory lies right before the end record, so its size is bounded by the file's.
  std::vector<std::byte> directory(end->directory_size);
  if (auto read = read_exact(file, end->directory_offset, directory); !read) {
    return std::unexpected(std::move(read.error()));
  }
  if (end->record_count == 0) return std::vector<ArchiveEntry>{};
  return parse_directory(directory, end->record_count, end->directory_offset);
}

std::optional<ArchiveEntry> find_entry(const std::vector<ArchiveEntry>& entries,
                                       std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const ArchiveEntry& entry) { return entry.name == name; });
  if (it == entries.end()) return std::nullopt;
  return *it;
}

}  // namespace quenwick
