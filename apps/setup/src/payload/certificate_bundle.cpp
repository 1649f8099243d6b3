#include "payload/certificate_bundle.h"

#include <cstddef>
#include <cstdint>

namespace quenwick {
namespace {

constexpr unsigned char kSequence = 0x30;

// The length of the DER element at the start of `rest` (header included), or 0 when the header
// is not that of a SEQUENCE with a definite length that fits in `rest`. Lengths of more than four
// bytes are refused: no certificate comes near 4 GiB.
std::size_t element_length(std::string_view rest) {
  if (rest.size() < 2 || static_cast<unsigned char>(rest[0]) != kSequence) return 0;
  const unsigned char first = static_cast<unsigned char>(rest[1]);
  std::size_t header = 2;
  std::uint64_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4 || rest.size() < 2 + count) return 0;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8) | static_cast<unsigned char>(rest[2 + i]);
    }
    header += count;
  }
  if (length > rest.size() - header) return 0;
  return header + static_cast<std::size_t>(length);
}

}  // namespace

std::expected<std::vector<std::string_view>, std::string> split_der_certificates(
    std::string_view bundle) {
  std::vector<std::string_view> certificates;
  while (!bundle.empty()) {
    const std::size_t length = element_length(bundle);
    if (length == 0) {
      return std::unexpected("invalid certificate " + std::to_string(certificates.size() + 1));
    }
    certificates.push_back(bundle.substr(0, length));
    bundle.remove_prefix(length);
  }
  return certificates;
}

}  // namespace quenwick
