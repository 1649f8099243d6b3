// Builds small ZIP images byte by byte for the archive reader's tests, with every field that a
// test needs to get wrong on purpose within reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick::testing {

struct ZipMember {
  std::string name{};
  std::string data{};  // the member's content
  // 0 stores `data`, 8 deflates it; any other method stores it as is under that method number.
  std::uint16_t method = 0;
  // Bytes written as the member data instead of the encoded `data`.
  std::optional<std::string> raw{};
  // What the central directory says, where it should differ from the truth.
  std::optional<std::uint32_t> crc32{};
  std::optional<std::uint32_t> compressed_size{};
  std::optional<std::uint32_t> uncompressed_size{};
  std::optional<std::uint32_t> local_header_offset{};
  std::optional<std::string> directory_name{};  // default: `name`
  std::string local_extra{};
  std::string directory_extra{};
  std::string directory_comment{};
  std::optional<std::uint32_t> local_signature{};
};

struct ZipOptions {
  std::string directory_tail{};  // bytes after the last record, counted in the directory size
  std::string comment{};         // the archive comment, counted by the end record
  std::string between_directory_and_end{};  // for example a ZIP64 end record and locator
  std::string trailing{};                   // bytes after the comment, not counted anywhere
  std::optional<std::uint16_t> record_count{};
};

struct ZipImage {
  std::string bytes;
  std::vector<std::uint64_t> local_header_offsets;
  std::vector<std::uint64_t> data_offsets;
  std::vector<std::uint64_t> data_sizes;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;

  std::span<const std::byte> span() const {
    return std::as_bytes(std::span<const char>(bytes.data(), bytes.size()));
  }
};

ZipImage build_zip(const std::vector<ZipMember>& members, const ZipOptions& options = {});

std::string deflate_raw(std::string_view data);
// Everything a raw DEFLATE stream decodes to, up to its end or its first damage.
std::string inflate_raw(std::string_view stream);
std::uint32_t crc32_of(std::string_view data);

// Little-endian fields, for tests that write records of their own.
void put_u16(std::string& out, std::uint32_t value);
void put_u32(std::string& out, std::uint32_t value);

// Deterministic content that compresses about as well as program code does.
std::string sample_bytes(std::size_t size, std::uint32_t seed);

}  // namespace quenwick::testing
