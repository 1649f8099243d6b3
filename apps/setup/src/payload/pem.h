// PEM text: the certificates of a bundle such as Debian's ca-certificates.crt.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

// The DER bytes of every "CERTIFICATE" block, in order; text outside the blocks is ignored.
// An error when a block is unterminated or its base64 is invalid.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> read_pem_certificates(
    std::string_view pem);

}  // namespace quenwick
