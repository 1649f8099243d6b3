/*
 * Turns PEM text into DER byte vectors: the reader looks for each pair of BEGIN and END markers
 * and hands the text between them to the base64 decoder. The first bad block ends the whole read
 * with an error, so the caller never gets a partial list. Text without a BEGIN marker gives an
 * empty list, not an error.
 */
#include "payload/pem.h"

namespace quenwick {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0, padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = base64_value(c);
    // Once a "=" has been seen, only white space or more "=" may follow.
    if (value < 0 || padding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0, count = 0;
    }
  }
  // The last group must be padded to four characters: "TWE=" has count 3 and padding 1, and gives
  // the two bytes "Ma". A single leftover character carries just 6 bits, too few for a byte.
  if (count == 1 || padding > 2 || (count != 0 && count + padding != 4) ||
      (count == 0 && padding != 0)) {
    return std::nullopt;
  }
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> read_pem_certificates(
    std::string_view pem) {
  std::vector<std::vector<std::uint8_t>> certificates;
  size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const size_t body = at + kBegin.size();
    const size_t end = pem.find(kEnd, body);
    if (end == std::string_view::npos) return std::unexpected("unterminated certificate");
    std::optional<std::vector<std::uint8_t>> der = decode_base64(pem.substr(body, end - body));
    if (!der || der->empty()) {
      return std::unexpected("invalid certificate " + std::to_string(certificates.size() + 1));
    }
    certificates.push_back(std::move(*der));
    at = end + kEnd.size();
  }
  return certificates;
}

}  // namespace quenwick
