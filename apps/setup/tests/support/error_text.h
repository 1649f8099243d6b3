// Checks the form of a Windows error text whose message comes from the system: the wording
// differs between Windows and Wine, the form "<message> (<code>)" does not.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace quenwick::test_support {

inline ::testing::AssertionResult is_message_then_code(const std::string& text,
                                                       const std::string& code) {
  if (std::regex_match(text, std::regex("[^\r\n]*[^\\s] \\(" + code + "\\)"))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << '"' << text << "\" is not \"<message> (" << code << ")\"";
}

// The operating-system error text at the end of a message: "... <message> (os error <code>)".
inline ::testing::AssertionResult ends_with_os_error(const std::string& text, unsigned long code) {
  if (std::regex_match(text,
                       std::regex("[^\r\n]*[^\\s] \\(os error " + std::to_string(code) + "\\)"))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << '"' << text << "\" does not end in \"<message> (os error " << code << ")\"";
}

}  // namespace quenwick::test_support
