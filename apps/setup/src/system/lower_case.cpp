/*
 * Lower-cases text one code point at a time, after decoding it from UTF-8 and before encoding it
 * again. Capital sigma is decided by its neighbours, a few characters expand through a special
 * table, and the rest go through compressed runs. The lookups are binary searches, so the included
 * tables must stay sorted by code.
 */
#include "system/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/text.h"

namespace quenwick {
namespace {

// Characters first, first + stride and so on up to last, each lowered by adding delta. A run
// {0x100, 0x12E, 2, 1} would map 0x102 to 0x103 and leave 0x101 alone, its offset 1 not being a
// multiple of 2.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

// Up to three resulting characters; unused slots are zero.
struct LowerSpecial {
  char32_t code;
  char32_t lower[3];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "system/lower_case_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  // Finds the first range starting after c, so only the range before it can hold c. This needs
  // ranges that don't overlap.
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) {
  return in_ranges(kCased, c);
}
bool is_case_ignorable(char32_t c) {
  return in_ranges(kCaseIgnorable, c);
}

char32_t simple_lower(char32_t c) {
  const auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                   [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  const LowerRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

const LowerSpecial* special_lower(char32_t c) {
  const auto it = std::lower_bound(std::begin(kLowerSpecial), std::end(kLowerSpecial), c,
                                   [](const LowerSpecial& s, char32_t v) { return s.code < v; });
  return it != std::end(kLowerSpecial) && it->code == c ? &*it : nullptr;
}

// Final_Sigma: the sigma follows a cased letter with only case-ignorable characters between,
// and no cased letter follows it with only case-ignorable characters between. A character that
// is both cased and case-ignorable may serve either way, as the definition allows.
bool is_final_sigma(const std::u32string& text, std::size_t at) {
  bool cased_before = false;
  for (std::size_t i = at; i-- > 0;) {
    // Cased is tested before case-ignorable, so a character that is both ends the search as a
    // cased letter.
    if (is_cased(text[i])) {
      cased_before = true;
      break;
    }
    if (!is_case_ignorable(text[i])) break;
  }
  if (!cased_before) return false;
  // Reaching the end of the text, or a character that is neither kind, leaves the sigma final.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_cased(text[i])) return false;
    if (!is_case_ignorable(text[i])) break;
  }
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  const std::u32string text = to_code_points(utf8);
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == kCapitalSigma) {
      // The context is read from the undecoded input's code points, not from the output, so
      // earlier mappings cannot affect it. In "ΣΑΣ" the first sigma becomes σ, having no letter
      // before it, and the last becomes ς.
      out.push_back(is_final_sigma(text, i) ? kFinalSigma : kSmallSigma);
    } else if (const LowerSpecial* special = special_lower(c)) {
      for (char32_t l : special->lower) {
        if (l != 0) out.push_back(l);
      }
    } else {
      out.push_back(simple_lower(c));
    }
  }
  return to_utf8(out);
}

}  // namespace quenwick
