// The URL parser over arbitrary text (ill-formed UTF-8 included), with a stand-in for the
// platform's IDNA conversion. A URL that parses must serialize to text that parses back to the
// same URL.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_property.h"
#include "url/url.h"

namespace quenwick {
namespace {

using fuzzing::require;

// Stands in for IdnToAscii: deterministic, and sometimes refusing or handing back text that the
// parser must still check (the domain unchanged, non-ASCII and all).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (domain.find("\xEF\xBF\xBD") != std::string_view::npos) return std::nullopt;
  if (domain.size() % 4 == 3) return std::string(domain);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string ascii = "xn--";
  for (unsigned char c : domain) {
    if (c == '.') {
      ascii += ".xn--";
    } else {
      ascii += kHex[c >> 4];
      ascii += kHex[c & 0xF];
    }
  }
  return ascii;
}

bool is_lower_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

void check_url(const Url& url) {
  require(!url.scheme.empty() && url.scheme[0] >= 'a' && url.scheme[0] <= 'z',
          "a scheme starts with a lower-case letter");
  for (char c : url.scheme) require(is_lower_scheme_char(c), "a scheme is lower-case ASCII");
  require(!url.port || url.port != default_port(url.scheme), "a default port is never kept");
  require(!url.opaque_path || (url.path_segments.empty() && !url.host),
          "an opaque path has no host and no segments");
  if (url.is_special()) {
    require(url.host.has_value(), "a special URL has a host");
    require(url.scheme == "file" || !url.host->empty(), "only a file URL has an empty host");
  }

  const std::string href = url.href();
  for (char c : href) {
    require(c >= 0x20 && c <= 0x7E, "the serialization is printable ASCII");
  }
  require(href.front() != ' ' && href.back() != ' ', "the serialization has no outer spaces");

  const auto again = parse_url(href, domain_to_ascii);
  require(again.has_value(), "the serialization parses");
  require(*again == url, "the serialization parses to the same components");
  require(again->href() == href, "the serialization is stable");
}

}  // namespace
}  // namespace quenwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = quenwick::parse_url(text, quenwick::domain_to_ascii);
  const auto twice = quenwick::parse_url(text, quenwick::domain_to_ascii);
  quenwick::fuzzing::require(url == twice, "parsing is repeatable");
  if (url) {
    quenwick::check_url(*url);
  } else {
    quenwick::fuzzing::require(!url.error().empty(), "a failure says why");
  }
  return 0;
}
