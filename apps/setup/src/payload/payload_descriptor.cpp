/*
 * Separates text that doesn't parse from a URL that parses but breaks the scheme, host or
 * credentials rule, each with its own message.
 */
#include "payload/payload_descriptor.h"

namespace quenwick {

std::expected<Url, std::string> check_payload_url(std::string_view text) {
  std::expected<Url, std::string> url = parse_url(text);
  if (!url) return std::unexpected(kInvalidUrlMessage);
  if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty()) {
    return std::unexpected(kUrlNotHttpsMessage);
  }
  return url;
}

}  // namespace quenwick
