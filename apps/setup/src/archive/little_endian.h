// Little-endian numbers from byte buffers. The caller checks that the bytes lie in the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenwick {

inline std::uint16_t load_u16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                    std::to_integer<unsigned>(bytes[at + 1]) << 8);
}

inline std::uint32_t load_u32(std::span<const std::byte> bytes, std::size_t at) {
  return std::uint32_t{load_u16(bytes, at)} | std::uint32_t{load_u16(bytes, at + 2)} << 16;
}

}  // namespace quenwick
