// Pieces of the URL parser shared between its files: code-point text, percent-encoding sets and
// host parsing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/text.h"
#include "url/url.h"

namespace quenwick::url_detail {

// Which code points a component percent-encodes (besides every non-ASCII one).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set);

// Appends the UTF-8 form of `c`, percent-encoding each byte when `c` is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

inline bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// The host parser: `text` is the host as it stands in the URL (still percent-encoded).
[[nodiscard]] std::expected<std::string, std::string> parse_host(std::u32string_view text,
                                                                 bool not_special,
                                                                 DomainToAscii domain_to_ascii);

}  // namespace quenwick::url_detail
