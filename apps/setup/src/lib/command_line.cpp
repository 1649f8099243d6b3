// The platform-independent half of the command line: splitting and option matching.
#include "lib/command_line.h"

#include "base/text.h"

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

InstallOptions parse_arguments(std::span<const std::wstring> arguments,
                               const MakeAbsolute& make_absolute) {
  InstallOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring form = ascii_lower(arguments[i]);
    if (form == L"/s" || form == L"-s" || form == L"--silent") {
      options.silent = true;
    } else if (form == L"--no-launch") {
      options.no_launch = true;
    } else if (form == L"--no-desktop") {
      options.no_desktop = true;
    } else if (form == L"--dir") {
      if (i + 1 >= arguments.size()) {
        options.install_folder.reset();
        continue;
      }
      const std::wstring& value = arguments[++i];
      std::wstring folder = value;
      if (!value.empty() && !value.starts_with(L"\\\\?\\")) {
        if (auto absolute = make_absolute(value)) folder = std::move(*absolute);
      }
      options.install_folder = to_utf8(folder);
    } else if (form == L"--remove") {
      // Its value is consumed and never read as an option.
      ++i;
    }
    // "--auto-update", "--no-auto-update" and "--delete-data" are accepted and change nothing;
    // anything else is ignored.
  }
  return options;
}

}  // namespace quenwick
