// The built-in root certificates as the build embeds them: DER-encoded certificates one after
// another, each a complete ASN.1 SEQUENCE. The build converts the PEM file of the build setting
// into this form, so nothing is decoded from text at run time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

// Each certificate's bytes, in order, as views into `bundle`. An error naming the first
// certificate (counted from 1) whose header is not a definite-length SEQUENCE or whose length
// runs past the end of the bundle.
[[nodiscard]] std::expected<std::vector<std::string_view>, std::string> split_der_certificates(
    std::string_view bundle);

}  // namespace quenwick
