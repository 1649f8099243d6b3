// Splitting a Windows command line into its arguments, and quoting one argument for it.
#include "base/arguments.h"

namespace quenwick {
namespace {

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  size_t i = 0;
  // The program name ends at the first space or tab outside quotes; its backslashes are literal.
  for (bool quoted = false; i < line.size(); ++i) {
    if (line[i] == L'"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(line[i])) {
      break;
    }
  }

  std::vector<std::wstring> arguments;
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;

    std::wstring argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      const wchar_t c = line[i];
      if (c == L'\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == L'\\') ++count, ++i;
        if (i < line.size() && line[i] == L'"') {
          // 2n backslashes + quote: n backslashes, the quote acts; 2n + 1: n and a literal quote.
          argument.append(count / 2, L'\\');
          if (count % 2 == 1) {
            argument.push_back(L'"');
            ++i;
          }
        } else {
          argument.append(count, L'\\');
        }
      } else if (c == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          argument.push_back(L'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(c);
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quotation mark: doubled there, with one more for the mark.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace quenwick
