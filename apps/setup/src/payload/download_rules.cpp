#include "payload/download_rules.h"

#include "base/text.h"

namespace quenwick {

std::uint32_t download_progress(std::uint64_t total, std::uint64_t expected) {
  if (expected == 0) return 700;
  return static_cast<std::uint32_t>(total * 700 / expected);
}

std::string lower_hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace quenwick
