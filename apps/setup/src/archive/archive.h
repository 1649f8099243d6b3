// The payload archive reader: lists the members of a ZIP archive from its central directory and
// delivers one member's bytes, decompressed and checked against the member's CRC-32.
//
// It reads a small subset of ZIP: one disk, 32-bit sizes and offsets, members stored (method 0)
// or compressed with raw DEFLATE (method 8), no encryption. Member names are only compared, never
// used as paths. Every failure is one line of text that callers show inside their own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/read_at.h"

namespace quenwick {

inline constexpr std::string_view kArchiveDamagedText = "the archive is damaged";
inline constexpr std::string_view kUnknownCompressionText =
    "the archive uses an unknown compression";
inline constexpr std::string_view kCorruptDeflateText = "corrupt deflate stream";
inline constexpr std::string_view kIncompleteDeflateText = "incomplete deflate stream";

// One member as its central-directory record describes it.
struct ArchiveEntry {
  std::string name;  // exactly as stored; valid UTF-8
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t compression_method = 0;  // 0 stored, 8 DEFLATE; others are listed only

  bool operator==(const ArchiveEntry&) const = default;
};

// A reader over one member. Move-only; owns its own handle to the archive file and closes it
// when destroyed.
class EntryReader {
 public:
  struct State;

  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

 private:
  explicit EntryReader(std::unique_ptr<State> state);

  // Kept on the heap: the decoder's state points at itself and must not move.
  std::unique_ptr<State> state_;

  friend std::expected<EntryReader, std::string> open_entry(std::unique_ptr<ReadAt> file,
                                                            const ArchiveEntry& entry);
  friend std::expected<std::size_t, std::string> read_entry(EntryReader& reader,
                                                            std::span<std::byte> buffer);
};

// Lists the members of the archive at `path` (UTF-8) in central-directory order. A file that is
// too short or has no acceptable end record gives an empty list, not an error. A damaged
// directory fails the whole call: no partial list. The file is closed before returning.
[[nodiscard]] std::expected<std::vector<ArchiveEntry>, std::string> open_archive(
    const std::string& path);

// The same over an open file; the Windows-free core of open_archive.
[[nodiscard]] std::expected<std::vector<ArchiveEntry>, std::string> open_archive(ReadAt& file);

// The first entry whose name equals `name` byte for byte, or none.
std::optional<ArchiveEntry> find_entry(const std::vector<ArchiveEntry>& entries,
                                       std::string_view name);

// Opens the archive at `path` again, with a handle of the reader's own, and prepares to read
// the member `entry` describes.
[[nodiscard]] std::expected<EntryReader, std::string> open_entry(const std::string& path,
                                                                 const ArchiveEntry& entry);

// The same over a file that the reader takes over; the Windows-free core of open_entry.
[[nodiscard]] std::expected<EntryReader, std::string> open_entry(std::unique_ptr<ReadAt> file,
                                                                 const ArchiveEntry& entry);

// Places the member's next bytes at the start of `buffer`: at most its length and at most the
// bytes still to come. 0 means the member is complete and its CRC-32 verified; a member that
// ends early or fails the CRC-32 is an error, so a caller reading until 0 never accepts
// unverified bytes as a finished member.
[[nodiscard]] std::expected<std::size_t, std::string> read_entry(EntryReader& reader,
                                                                 std::span<std::byte> buffer);

}  // namespace quenwick
