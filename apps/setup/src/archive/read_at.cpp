/*
 * Repeats partial reads until a buffer is full, and serves such reads from memory.
 */
#include "archive/read_at.h"

#include <algorithm>
#include <cstring>

namespace quenwick {

std::expected<void, std::string> read_exact(ReadAt& file, std::uint64_t offset,
                                            std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    auto count = file.read_at(offset, buffer);
    if (!count) return std::unexpected(std::move(count.error()));
    // Without this exit at end of file, the loop would repeat the same read forever.
    if (*count == 0) return std::unexpected(std::string(kShortReadText));
    offset += *count;
    buffer = buffer.subspan(*count);
  }
  return {};
}

std::expected<std::size_t, std::string> MemoryFile::read_at(std::uint64_t offset,
                                                            std::span<std::byte> buffer) {
  // Keeps the subtraction below from wrapping: of 10 bytes, offset 8 leaves 2, offset 12 a huge
  // number.
  if (offset >= bytes_.size()) return 0;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (count != 0) std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return count;
}

}  // namespace quenwick
