// The IDNA conversion where the platform has none: the Linux build of the parsers, which runs
// them under the sanitizers and the fuzzer. Linux offers no conversion without a library that
// the setup does not use, so every non-ASCII domain is refused there; ASCII domains never reach
// this function. The product converts with IdnToAscii (url_idna_win.cpp).
#include "url/url.h"

namespace quenwick {

std::optional<std::string> platform_domain_to_ascii(std::string_view) {
  return std::nullopt;
}

}  // namespace quenwick
