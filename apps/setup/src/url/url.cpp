// The URL parser's state machine, for absolute URLs (no base URL, no state override).
#include "url/url.h"

#include "base/text.h"
#include "url/url_internal.h"

namespace quenwick {
namespace url_detail {

// Controls and everything above 0x7E belong to each set. Query is contained in SpecialQuery and in
// Path, and Path in Userinfo, which the last return serves; Fragment stands apart. '%' is in none
// of them, so escapes already present in the input pass through and are not encoded twice.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  if (set == EncodeSet::C0Control) return false;
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// The set is asked about the code point, but escapes are written for each UTF-8 byte: U+00E9 has
// the bytes C3 A9 and becomes "%C3%A9".
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  const std::string bytes = to_utf8(std::u32string_view(&c, 1));
  if (!in_encode_set(c, set)) {
    out += bytes;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

}  // namespace url_detail

namespace {

using namespace url_detail;

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  PathOrAuthority,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Lies above U+10FFFF, the largest code point, so no input character can be mistaken for the end.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

bool is_c0_control_or_space(char32_t c) {
  return c <= 0x20;
}

// Accepts "C|" as well as "C:". The Path state rewrites the '|' to ':' when it stores the segment,
// which is why shorten_path needs to test only for the normalized form.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lower(s) == "%2e";
}

// The escaped spellings must be tested because the Path state leaves '%' as it is, so a segment
// typed as "%2E%2e" arrives here undecoded.
bool is_double_dot(std::string_view s) {
  const std::string lower = ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path_segments.size() == 1 &&
      is_normalized_windows_drive_letter(url.path_segments[0])) {
    return;
  }
  if (!url.path_segments.empty()) url.path_segments.pop_back();
}

std::string percent_encode_all(std::u32string_view text, EncodeSet set) {
  std::string out;
  for (char32_t c : text) append_percent_encoded(out, c, set);
  return out;
}

// Drops leading and trailing C0 controls and spaces, and every tab and newline.
std::u32string preprocess(std::string_view text) {
  std::u32string input = to_code_points(text);
  size_t begin = 0, end = input.size();
  while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
  std::u32string out;
  for (size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return out;
}

}  // namespace

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::uint16_t Url::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

// An empty segment list gives "", while a list with one empty segment gives "/".
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// Runs one state per step on the code point at p, and the loop then advances p. A state that only
// recognizes where its part ends steps p back, so that the next state sees the same code point.
// The buffer collects the current part and must be empty when the next one starts, except for a
// drive letter handed from FileHost to Path. The first failure ends the parse, and no partial Url
// is returned.
std::expected<Url, std::string> parse_url(std::string_view text, DomainToAscii domain_to_ascii) {
  using Failure = std::unexpected<std::string>;
  const std::u32string input = preprocess(text);
  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto at = [&](std::ptrdiff_t i) -> char32_t {
    return i >= 0 && static_cast<size_t>(i) < input.size() ? input[i] : kEof;
  };
  const auto remaining_starts_with = [&](std::ptrdiff_t i, char32_t c) { return at(i + 1) == c; };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::Scheme;
        } else {
          return Failure("no scheme");
        }
        break;

      case State::Scheme:
        if (c < 0x80 &&
            (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          // "file" is also a special scheme, so it has to be tested before is_special().
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            // Consumes the '/' just seen, so PathOrAuthority decides on the character after it: a
            // second '/' starts an authority, anything else a path.
            ++p;
          } else {
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          return Failure("no scheme");
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // A second '@' shows that the previous one belonged to the credentials. For "a@b@h" the
          // first '@' stores "a", the second turns "b" into "%40b", and the user name becomes
          // "a%40b" with the host "h".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            // Only the first ':' separates user name and password. The flag outlives this loop, so
            // later colons, even after another '@', are encoded into the password as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password : url.username, b,
                                   EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return Failure("credentials without a host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Failure("missing host");
          auto host = parse_host(buffer, !url.is_special(), domain_to_ascii);
          if (!host) return Failure(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return Failure("missing host");
          auto host = parse_host(buffer, !url.is_special(), domain_to_ascii);
          if (!host) return Failure(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checking after every digit also keeps the sum from overflowing, however many
              // digits follow.
              if (port > 65535) return Failure("port out of range");
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return Failure("invalid port");
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the drive letter stays in the buffer for the path
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false, domain_to_ascii);
            if (!host) return Failure(host.error());
            // Compared after parsing, which lower-cases the domain, so "LOCALHOST" is emptied too.
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          // The buffer is already percent-encoded, except for a drive letter kept by the file
          // host state, which is plain ASCII.
          std::string segment = to_utf8(buffer);
          if (is_double_dot(segment)) {
            shorten_path(url);
            // With no slash after it, ".." still names a directory, so an empty segment keeps the
            // final slash: "/a/b/.." becomes "/a/". A final "." is treated likewise below.
            if (!slash) url.path_segments.emplace_back();
          } else if (is_single_dot(segment) && !slash) {
            url.path_segments.emplace_back();
          } else if (!is_single_dot(segment)) {
            // Only the first segment of a file URL can be a drive letter; elsewhere "C|" is kept
            // as written.
            if (url.scheme == "file" && url.path_segments.empty() &&
                is_windows_drive_letter(buffer)) {
              segment[1] = ':';
            }
            url.path_segments.push_back(std::move(segment));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          std::string encoded;
          append_percent_encoded(encoded, c, EncodeSet::Path);
          buffer += to_code_points(encoded);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ' && (at(p + 1) == '?' || at(p + 1) == '#')) {
          // A space before the query or fragment would be lost as trailing space.
          *url.opaque_path += "%20";
        } else if (c != kEof) {
          append_percent_encoded(*url.opaque_path, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // The query is collected raw and encoded once at its end, with a set that depends on the
        // scheme: an apostrophe becomes "%27" in an http URL but stays as it is in a non-special
        // one.
        if (c == kEof || c == '#') {
          *url.query += percent_encode_all(
              buffer, url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    if (p >= static_cast<std::ptrdiff_t>(input.size())) break;
  }
  return url;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  return parse_url(text, &platform_domain_to_ascii);
}

}  // namespace quenwick
