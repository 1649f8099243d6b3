// The command line: an arbitrary process command line (the input read as UTF-16 code units,
// little-endian, unpaired surrogates included) split into arguments, and the arguments read
// into install options.

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "fuzz_property.h"
#include "base/arguments.h"
#include "base/text.h"
#include "lib/command_line.h"

namespace quenwick {
namespace {

using fuzzing::require;

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The inverse of the splitting rules: an argument written so that the splitter gives it back.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;  // backslashes are literal where no quote follows
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    out.push_back(c);
    backslashes = 0;
  }
  out.append(2 * backslashes, L'\\');  // they precede the closing quote
  out.push_back(L'"');
  return out;
}

// Stands in for GetFullPathNameW: prefixes a folder, and fails for every third length.
std::optional<std::wstring> make_absolute(const std::wstring& path) {
  if (path.size() % 3 == 2) return std::nullopt;
  return L"C:\\Work\\" + path;
}

bool any_is(const std::vector<std::wstring>& arguments,
            std::initializer_list<const wchar_t*> forms) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::wstring& argument) {
    const std::wstring form = ascii_lower(argument);
    return std::any_of(forms.begin(), forms.end(), [&](const wchar_t* f) { return form == f; });
  });
}

void check_line(const std::wstring& line) {
  const std::vector<std::wstring> arguments = split_command_line(line);

  // Every argument but the dropped program name follows a blank that ended the one before.
  const auto blanks = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), is_blank));
  require(arguments.size() <= blanks, "no more arguments than blanks in the line");
  std::size_t total = 0;
  std::bitset<0x10000> in_line;
  for (wchar_t c : line) in_line.set(static_cast<std::size_t>(c) & 0xFFFF);
  for (const std::wstring& argument : arguments) {
    total += argument.size();
    for (wchar_t c : argument) {
      require(in_line.test(static_cast<std::size_t>(c) & 0xFFFF),
              "arguments hold only code units of the line");
    }
  }
  require(total <= line.size(), "splitting only removes code units");

  std::wstring rebuilt = L"setup.exe";
  for (const std::wstring& argument : arguments) rebuilt += L" " + quoted(argument);
  require(split_command_line(rebuilt) == arguments, "quoted arguments split back unchanged");
  std::wstring requoted = L"setup.exe";
  for (const std::wstring& argument : arguments) requoted += L" " + quote_argument(argument);
  require(split_command_line(requoted) == arguments, "quote_argument's arguments split back");

  const InstallOptions options = parse_arguments(arguments, make_absolute);
  require(options == parse_arguments(arguments, make_absolute), "parsing is repeatable");
  const bool silent_form = any_is(arguments, {L"/s", L"-s", L"--silent"});
  require(!options.silent || silent_form, "silent only from its forms");
  require(!options.no_launch || any_is(arguments, {L"--no-launch"}),
          "no launch only from its form");
  require(!options.no_desktop || any_is(arguments, {L"--no-desktop"}),
          "no desktop only from its form");
  if (!any_is(arguments, {L"--dir", L"--remove"})) {
    // Nothing consumes a value, so every form present takes effect.
    require(options.silent == silent_form, "every silent form takes effect");
    require(!options.install_folder, "a folder only from --dir");
  }
  if (options.install_folder) {
    require(is_valid_utf8(*options.install_folder), "the folder is UTF-8");
  }
}

}  // namespace
}  // namespace quenwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring line;
  line.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    line.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  }
  quenwick::check_line(line);
  return 0;
}
