// Language-independent full lower-casing of Unicode text (the Unicode Character Database's
// default lower-case mapping), used where two texts must compare the same regardless of case.
// Needs no Windows call.
#pragma once

#include <string>
#include <string_view>

namespace quenwick {

// Lower-cases UTF-8 text with the full mapping: one-to-many mappings included (U+0130 becomes
// "i" and U+0307) and capital sigma becoming final sigma at the end of a word. Ill-formed UTF-8
// is first replaced by U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace quenwick
