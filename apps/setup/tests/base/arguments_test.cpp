#include "base/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenwick {
namespace {

using Args = std::vector<std::wstring>;

TEST(SplitCommandLineTest, MicrosoftRules) {
  struct Case {
    const wchar_t* line;
    Args arguments;
  };
  const Case cases[] = {
      {L"setup.exe", {}},
      {L"setup.exe   ", {}},
      {L"setup.exe a  b\tc", {L"a", L"b", L"c"}},
      {L"setup.exe \"a b\" c", {L"a b", L"c"}},
      {L"setup.exe \"\"", {L""}},
      {L"setup.exe \"\" x", {L"", L"x"}},
      {L"setup.exe a\"b c\"d", {L"ab cd"}},
      // Inside quotes, two quotes give one literal quote and the section goes on.
      {L"setup.exe \"a\"\"b c\"", {L"a\"b c"}},
      // Backslashes are literal unless a quote follows.
      {L"setup.exe C:\\Apps\\ D:\\", {L"C:\\Apps\\", L"D:\\"}},
      {L"setup.exe a\\\\\"b c\"", {L"a\\b c"}},  // 2n: n backslashes, quote opens
      {L"setup.exe a\\\\\\\"b", {L"a\\\"b"}},    // 2n + 1: n and a literal quote
      {L"setup.exe \"C:\\Program Files\\\\\" x", {L"C:\\Program Files\\", L"x"}},
      {L"setup.exe \\\"", {L"\""}},
      {L"setup.exe \"unterminated arg", {L"unterminated arg"}},
      // The program name ends at the first blank outside quotes; its backslashes are literal.
      {L"\"C:\\Program Files\\setup.exe\" --silent", {L"--silent"}},
      {L"C:\\dir\\\"sp ace\"\\setup.exe --silent", {L"--silent"}},
      {L"C:\\x\\\"setup.exe --dir D:\\Q", {}},  // an open quote swallows the rest
      {L"setup.exe\t--silent", {L"--silent"}},
      {L" --silent", {L"--silent"}},  // empty program name
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.arguments) << c.line;
}

}  // namespace
}  // namespace quenwick
