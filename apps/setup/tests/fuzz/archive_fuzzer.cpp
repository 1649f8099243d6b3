// The payload archive reader over an arbitrary file: list the members, then open every member
// and read it to its end through a small, changing buffer. Nothing is compared with another
// reader; what must hold for every file is checked as it goes.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/little_endian.h"
#include "fuzz_property.h"
#include "base/text.h"

namespace quenwick {
namespace {

using fuzzing::require;

// Bytes delivered for one file, over all members: a few kilobytes of DEFLATE can stand for
// megabytes, and a directory can name one member a thousand times.
constexpr std::uint64_t kDeliveryBudget = 4 << 20;

// Read sizes in turn: single bytes, odd sizes that straddle the reader's 8 KiB buffer and the
// decoder's input, and one above 8 KiB that the reader serves from the file directly.
constexpr std::array<std::size_t, 5> kReadSizes = {61, 1, 8193, 509, 3};

bool is_one_of(const std::string& text, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Where a stored member's bytes start: after its local header's name and extra field.
std::uint64_t data_start(std::span<const std::byte> file, const ArchiveEntry& entry) {
  const std::size_t at = static_cast<std::size_t>(entry.local_header_offset);
  return entry.local_header_offset + 30 + load_u16(file, at + 26) + load_u16(file, at + 28);
}

// Reads one opened member to its end (or until the budget is spent).
void read_member(EntryReader& reader, std::span<const std::byte> file, const ArchiveEntry& entry,
                 std::uint64_t& budget) {
  std::vector<std::byte> buffer(*std::max_element(kReadSizes.begin(), kReadSizes.end()));
  std::uint64_t delivered = 0;
  std::uint32_t crc = 0;
  const std::uint64_t stored_at = entry.compression_method == 0 ? data_start(file, entry) : 0;
  for (std::size_t turn = 0; budget > 0; ++turn) {
    const std::span<std::byte> chunk(buffer.data(), kReadSizes[turn % kReadSizes.size()]);
    const auto count = read_entry(reader, chunk);
    if (!count) {
      require(is_one_of(count.error(),
                        {kArchiveDamagedText, kCorruptDeflateText, kIncompleteDeflateText}),
              "a member fails only as damaged or as a bad DEFLATE stream");
      require(entry.compression_method == 8 || count.error() == kArchiveDamagedText,
              "a stored member fails only as damaged");
      return;
    }
    if (*count == 0) {
      require(delivered == entry.uncompressed_size,
              "the end of a member comes only after its whole recorded size");
      require(crc == entry.crc32, "the end of a member comes only with a matching CRC-32");
      const auto again = read_entry(reader, chunk);
      require(again && *again == 0, "a finished member stays finished");
      return;
    }
    require(*count <= chunk.size(), "a read never delivers more than the buffer holds");
    require(*count <= entry.uncompressed_size - delivered,
            "a member never delivers more than its recorded size");
    if (entry.compression_method == 0) {
      // A stored member's bytes are the file's own, in order, from its data on.
      require(stored_at + delivered + *count <= file.size() &&
                  std::memcmp(chunk.data(), file.data() + stored_at + delivered, *count) == 0,
              "a stored member delivers the file's bytes unchanged");
    }
    crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), *count));
    delivered += *count;
    budget -= std::min<std::uint64_t>(budget, *count);
  }
}

void check_file(std::span<const std::byte> file) {
  MemoryFile listing(file);
  const auto entries = open_archive(listing);
  if (!entries) {
    // The directory always lies inside the file, before the end record that points at it.
    require(entries.error() == kArchiveDamagedText, "a listing fails only as damaged");
    return;
  }
  std::uint64_t budget = kDeliveryBudget;
  for (const ArchiveEntry& entry : *entries) {
    require(is_valid_utf8(entry.name), "member names are UTF-8");
    require(entry.local_header_offset + entry.compressed_size <= file.size(),
            "member data lies inside the file");
    auto reader = open_entry(std::make_unique<MemoryFile>(file), entry);
    const bool known_method = entry.compression_method == 0 || entry.compression_method == 8;
    if (!reader) {
      require(is_one_of(reader.error(), {kArchiveDamagedText, kUnknownCompressionText}),
              "opening a member fails only as damaged or as an unknown compression");
      require(reader.error() != kUnknownCompressionText || !known_method,
              "methods 0 and 8 are never an unknown compression");
      continue;
    }
    require(known_method, "a member opens only with method 0 or 8");
    read_member(*reader, file, entry, budget);
  }
}

}  // namespace
}  // namespace quenwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quenwick::check_file(std::as_bytes(std::span(data, size)));
  return 0;
}
