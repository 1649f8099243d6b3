// URL parsing after the WHATWG URL Standard, for absolute URLs (there is no base URL): scheme,
// user name, password, host (domain, IPv4, IPv6, opaque or empty), port, path, query and
// fragment, each in the standard's serialized form. Pure code: the one step that needs the
// platform, turning a non-ASCII domain into its ASCII form, is passed in as a function.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick {

struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialized host: a lower-case ASCII domain, dotted IPv4, bracketed IPv6, an opaque host, or
  // empty (a file URL without host). Absent when the URL has no host at all.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when missing or equal to the scheme's default
  // Either an opaque path (a URL such as "mailto:x") or a list of segments.
  std::optional<std::string> opaque_path;
  std::vector<std::string> path_segments;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool is_special() const;
  // "/a/b" for a segment list, the text itself for an opaque path.
  std::string pathname() const;
  // The port to connect to: the explicit one, else the scheme's default (0 when it has none).
  std::uint16_t port_or_default() const;
  // The whole URL serialized (the standard's href).
  std::string href() const;

  bool operator==(const Url&) const = default;
};

// Turns a domain with non-ASCII characters (well-formed UTF-8) into its ASCII form after UTS #46
// (IDNA), or absent when the domain is not valid.
using DomainToAscii = std::optional<std::string> (*)(std::string_view domain);

// Parses `text` (UTF-8; ill-formed sequences count as U+FFFD) as an absolute URL. The error is a
// short English reason.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view text,
                                                        DomainToAscii domain_to_ascii);

// The same with the platform's IDNA conversion.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view text);

// The platform's IDNA conversion (IdnToAscii on Windows).
std::optional<std::string> platform_domain_to_ascii(std::string_view domain);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21);
// absent for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quenwick
