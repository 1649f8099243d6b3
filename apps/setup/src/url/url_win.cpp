// The platform's IDNA conversion for the URL parser: IdnToAscii (kernel32).
#include <windows.h>

#include "base/text.h"
#include "url/url.h"

namespace quenwick {

// Converts in two passes over IdnToAscii: the first only measures, the second fills a buffer of
// that size. An empty domain or a failed call yields nullopt.
std::optional<std::string> platform_domain_to_ascii(std::string_view domain) {
  const std::wstring wide = to_wide(domain);
  // IdnToAscii takes the length as an int, so longer input is refused before the cast.
  if (wide.empty() || wide.size() > 0x7FFFFFFF) return std::nullopt;
  const int wide_length = static_cast<int>(wide.size());
  const int needed = IdnToAscii(0, wide.c_str(), wide_length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring ascii(static_cast<size_t>(needed), L'\0');
  const int written = IdnToAscii(0, wide.c_str(), wide_length, ascii.data(), needed);
  if (written <= 0) return std::nullopt;
  ascii.resize(static_cast<size_t>(written));
  return ascii_lower(to_utf8(ascii));
}

}  // namespace quenwick
