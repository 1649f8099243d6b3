/*
 * Decides which kind of installation the setup is about to perform. classify_install puts its
 * questions to InstallQueries and compares the recorded version with kVersion through
 * is_older_version, which works on the number lists from parse_version. Parsing never fails: a
 * piece that is not a number counts as 0, so any recorded text ends up in one of the kinds.
 */
#include <algorithm>
#include <limits>

#include "base/product.h"
#include "ui/install_situation.h"

namespace quenwick {
namespace {

// Every character with the Unicode White_Space property, UTF-8 encoded.
// clang-format off
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // U+0085
    "\xC2\xA0",      // U+00A0
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",  // U+2000..
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // ..U+200A
    "\xE2\x80\xA8",  // U+2028
    "\xE2\x80\xA9",  // U+2029
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
    "\xE3\x80\x80",  // U+3000
};
// clang-format on

std::string_view trim_white_space(std::string_view text) {
  // One pass over the table is not enough, since removing one character can expose another listed
  // earlier. With U+00A0 then a tab in front, the first pass removes only U+00A0 and the second
  // the tab. A pass that removes nothing ends the loop.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// An optional plus sign, then one or more ASCII digits; 0 for anything else and on overflow.
std::uint64_t parse_piece(std::string_view piece) {
  piece = trim_white_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    // One foreign character voids the whole piece: "3-beta" reads as 0, not 3.
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum; a digit 6 lowers the
    // limit to 1844674407370955160, so the piece becomes 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const size_t dot = text.find('.');
    // Without a further full stop, dot is npos and substr takes all the remaining text. The piece
    // is stored before the exit test, so "1.2." gives 1, 2, 0 and empty text gives a single 0.
    numbers.push_back(parse_piece(text.substr(0, dot)));
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

bool is_older_version(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> x = parse_version(a);
  const std::vector<std::uint64_t> y = parse_version(b);
  const size_t length = std::max(x.size(), y.size());
  for (size_t i = 0; i < length; ++i) {
    // The first differing number decides: "1.9" is older than "1.10" because 9 < 10. Padding makes
    // "1.2" and "1.2.0" equal, so neither is older.
    const std::uint64_t p = i < x.size() ? x[i] : 0;
    const std::uint64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q;
  }
  return false;
}

InstallSituation classify_install(const std::string& folder, bool installation_present,
                                  InstallQueries& queries) {
  InstallSituation situation;
  if (!installation_present) return situation;
  situation.app_running = queries.app_running(folder);
  std::optional<std::string> recorded = queries.installed_version(folder);
  if (!recorded) {
    situation.kind = InstallKind::UpdateNoRecordedVersion;
  } else if (is_older_version(*recorded, kVersion)) {
    situation.kind = InstallKind::UpdateOlderVersion;
    situation.installed_version = std::move(recorded);
  } else if (is_older_version(kVersion, *recorded)) {
    situation.kind = InstallKind::ReplaceNewerVersion;
    situation.installed_version = std::move(recorded);
  } else {
    // Reached when neither version is older, which includes differently written texts such as
    // "1.2" and "1.2.0". The recorded text is not kept, as the page does not show it.
    situation.kind = InstallKind::ReinstallSameVersion;
  }
  return situation;
}

}  // namespace quenwick
