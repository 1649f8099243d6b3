// The payload descriptor: where the payload is downloaded from and the size and SHA-256 digest
// it must have, all fixed when the setup is built; and the check of the built-in URL.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quenwick {

inline constexpr std::uint64_t kExpectedPayloadSize = 24'553'884;

struct PayloadDescriptor {
  Url url;
  std::string expected_sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t expected_size = kExpectedPayloadSize;
};

inline constexpr char kInvalidUrlMessage[] = "Invalid Quenwick download URL.";
inline constexpr char kUrlNotHttpsMessage[] =
    "The Quenwick download URL must use HTTPS without credentials.";

// Accepts a URL only when it parses, its scheme is "https", it has a host, and its user name
// and password are both empty. The error is one of the two messages above.
[[nodiscard]] std::expected<Url, std::string> check_payload_url(std::string_view text);

// The build settings compiled into the setup.
std::string_view built_in_payload_url();
std::string_view built_in_payload_sha256();

}  // namespace quenwick
