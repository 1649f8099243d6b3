// ReadAt: the one way the archive reader touches a file — its size and reads at an offset.
// The parser and the member reader work only through it, so they build and run without the
// operating system (memory images in tests and fuzzing); the Windows file is one implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quenwick {

// The end-of-file text for a read that the file cannot fill.
inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";

class ReadAt {
 public:
  virtual ~ReadAt() = default;

  // The file's size in bytes.
  [[nodiscard]] virtual std::expected<std::uint64_t, std::string> size() = 0;

  // Reads up to buffer.size() bytes starting at `offset` into the start of the buffer. Returns
  // fewer bytes only when the file ends first, and 0 at or past its end.
  [[nodiscard]] virtual std::expected<std::size_t, std::string> read_at(
      std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

// Fills the whole buffer from `offset`, or fails with kShortReadText when the file ends first.
[[nodiscard]] std::expected<void, std::string> read_exact(ReadAt& file, std::uint64_t offset,
                                                          std::span<std::byte> buffer);

// A file image held in memory. It does not own the bytes: they must outlive it.
class MemoryFile final : public ReadAt {
 public:
  explicit MemoryFile(std::span<const std::byte> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::expected<std::uint64_t, std::string> size() override { return bytes_.size(); }
  [[nodiscard]] std::expected<std::size_t, std::string> read_at(
      std::uint64_t offset, std::span<std::byte> buffer) override;

 private:
  std::span<const std::byte> bytes_;
};

}  // namespace quenwick
