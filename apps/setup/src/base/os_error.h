// The operating-system error text: "{message} (os error {code})", the system's message with its
// trailing white space removed, then the code in decimal.
#pragma once

#include <string>

namespace quenwick {

// Read GetLastError() on the line right after the failing call and pass it here.
std::string os_error_text(unsigned long code);

// Removes trailing U+0009 to U+000D and U+0020.
std::wstring trim_trailing_space(std::wstring text);

}  // namespace quenwick
