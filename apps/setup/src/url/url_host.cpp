// Host parsing: IPv6 in brackets, opaque hosts of non-special URLs, and domains (percent-decoded,
// made ASCII, checked for forbidden code points, and read as IPv4 when they end in a number).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "url/url_internal.h"

namespace quenwick::url_detail {
namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains are percent-decoded before this test, so a '%' found here is a literal one and is
// refused. Opaque hosts are not decoded and may contain it.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The result has at least one part, so callers may use back() unchecked: "" gives one empty part,
// and "1.2." gives "1", "2" and "".
std::vector<std::u32string_view> split_on_dots(std::u32string_view text) {
  std::vector<std::u32string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// An IPv4 number: decimal, octal with a leading 0, or hexadecimal with 0x. Values above 2^32
// are all the same to the caller, so the result saturates.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  // A bare "0x" has no digits left at this point and counts as 0.
  std::uint64_t value = 0;
  for (char32_t c : text) {
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = ascii_lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Refuses 8 and 9 in an octal number, as in "08".
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The cap is above 2^32, the largest limit parse_ipv4 compares with, and small enough that the
    // next multiplication fits in 64 bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::u32string_view text) {
  std::vector<std::u32string_view> parts = split_on_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::u32string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char32_t c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

[[nodiscard]] std::expected<std::string, std::string> parse_ipv4(std::u32string_view text) {
  std::vector<std::u32string_view> parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (std::u32string_view part : parts) {
    const std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::unexpected("IPv4 address with a part that is not a number");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("IPv4 address part out of range");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

[[nodiscard]] std::expected<std::string, std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
  const std::unexpected<std::string> invalid("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // compress is the index just after the zero piece that stands for "::". It is set once, since
    // a second "::" would make the length of both gaps ambiguous.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      const char32_t c = ascii_lower(at(p));
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++p, ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid;
      // The digits just read as hexadecimal were the first decimal part of the IPv4 address, so p
      // returns to their start to read them again.
      p -= length;
      if (piece > 6) return invalid;
      unsigned numbers_seen = 0;
      while (p < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (!is_ascii_digit(at(p))) return invalid;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a leading zero is refused, so "01" is no valid part here.
            return invalid;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two decimal parts share one 16-bit piece: 192 and 168 give 192 * 256 + 168, which is
        // C0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" is refused.
      if (p >= input.size()) return invalid;
    } else if (p < input.size()) {
      return invalid;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2", compress is 2 and
    // piece is 3, so one swap exchanges address[2] with address[7] and leaves zeros between 1 and
    // 2.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece one colon has already been written, so a second completes the "::";
      // only a run at the very start needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece_text;
    unsigned v = address[i];
    do {
      piece_text.insert(piece_text.begin(), kHex[v % 16]);
      v /= 16;
    } while (v != 0);
    out += piece_text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Works on UTF-8 bytes because an escape stands for a byte: "%C3%A9" yields two bytes that form
// one character only when the caller decodes the result. A '%' without two hexadecimal digits
// after it is copied as it is.
std::string percent_decode(std::u32string_view text) {
  const std::string bytes = to_utf8(text);
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex(bytes[i + 1]) >= 0 &&
        hex(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

[[nodiscard]] std::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain,
                                                                      DomainToAscii convert) {
  bool ascii = true;
  for (char32_t c : domain) ascii = ascii && c < 0x80;
  std::string result;
  // An ASCII domain is only lower-cased; convert is called just for other domains, and a null
  // convert makes those fail.
  if (ascii) {
    for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
  } else {
    std::optional<std::string> converted = convert ? convert(to_utf8(domain)) : std::nullopt;
    if (!converted) return std::unexpected("invalid international domain name");
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected("empty host");
  // Checked on the final form, because decoding or conversion can bring in characters the URL
  // parser never saw as delimiters: "a%2Fb" arrives here as "a/b" and is refused.
  for (char c : result) {
    if (static_cast<unsigned char>(c) >= 0x80 ||
        is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected("forbidden character in host");
    }
  }
  return result;
}

}  // namespace

// The order of the cases matters: brackets mean IPv6 for every scheme, then non-special hosts are
// kept opaque with their case unchanged and may be empty. The rest are domains, and the IPv4 test
// comes after decoding and conversion so that an address written with escapes is recognized too.
std::expected<std::string, std::string> parse_host(std::u32string_view text, bool not_special,
                                                   DomainToAscii convert) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']' || text.size() < 2) return std::unexpected("unclosed IPv6 address");
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (not_special) {
    std::string out;
    for (char32_t c : text) {
      if (is_forbidden_host_code_point(c)) return std::unexpected("forbidden character in host");
      append_percent_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  if (text.empty()) return std::unexpected("empty host");
  const std::u32string domain = to_code_points(percent_decode(text));
  std::expected<std::string, std::string> ascii = domain_to_ascii(domain, convert);
  if (!ascii) return ascii;
  const std::u32string ascii_points(ascii->begin(), ascii->end());
  if (ends_in_a_number(ascii_points)) return parse_ipv4(ascii_points);
  return ascii;
}

}  // namespace quenwick::url_detail
