// Text conversions: UTF-8 inside the setup, UTF-16 code units at every Windows call.
// Nothing here calls Windows; a wchar_t element is always one UTF-16 code unit.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick {

// UTF-8 to UTF-16. Ill-formed UTF-8 becomes U+FFFD (text made inside the setup is well-formed).
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8, every unpaired surrogate replaced by U+FFFD.
std::string to_utf8(std::wstring_view utf16);

// UTF-16 to UTF-8, absent when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view utf16);

// UTF-8 to Unicode code points; ill-formed UTF-8 becomes U+FFFD.
std::u32string to_code_points(std::string_view utf8);

// Code points to UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string to_utf8(std::u32string_view code_points);

bool is_valid_utf8(std::string_view text);

// Only A-Z become a-z; nothing else changes.
std::string ascii_lower(std::string_view text);
std::wstring ascii_lower(std::wstring_view text);

// Fills the "{}" slots of a template from left to right. Slots without a value stay as they are.
std::string fill_template(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace quenwick
