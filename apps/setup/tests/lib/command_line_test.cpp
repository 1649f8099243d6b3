/*
 * Checks how parse_arguments turns an argument list into InstallOptions, without touching the real
 * file system or current folder. Path resolution is passed in as a function, and fake_absolute
 * gives the same answers on every machine. A table of argument lists covers spelling, unknown
 * options, consumed values and repeats, with options() building each expected result. A separate
 * test covers a folder name that is not valid UTF-16.
 */
#include "lib/command_line.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace quenwick {
namespace {

using Args = std::vector<std::wstring>;

// Stands in for GetFullPathNameW: relative to C:\Work, fails for "<fail>".
std::optional<std::wstring> fake_absolute(const std::wstring& path) {
  // The "<fail>" row expects the folder as typed, so a failed resolution must not drop the user's
  // choice.
  if (path == L"<fail>") return std::nullopt;
  if (path.size() >= 2 && path[1] == L':') return path;
  return L"C:\\Work\\" + path;
}

InstallOptions options(bool silent, bool no_launch, bool no_desktop,
                       std::optional<std::string> folder = std::nullopt) {
  // Fields not set below keep their defaults, so a row also fails if parsing changes one that the
  // comparison covers.
  InstallOptions o;
  o.install_folder = std::move(folder);
  o.silent = silent;
  o.no_launch = no_launch;
  o.no_desktop = no_desktop;
  return o;
}

TEST(ParseArgumentsTest, OptionTable) {
  struct Case {
    Args arguments;
    InstallOptions expected;
  };
  const Case cases[] = {
      {{}, options(false, false, false)},
      {{L"/s"}, options(true, false, false)},
      {{L"-S"}, options(true, false, false)},
      {{L"/S"}, options(true, false, false)},
      {{L"--SILENT"}, options(true, false, false)},
      {{L"--Silent"}, options(true, false, false)},
      {{L"/silent"}, options(false, false, false)},
      {{L"-silent"}, options(false, false, false)},
      {{L"--silent=1"}, options(false, false, false)},
      {{L" --silent"}, options(false, false, false)},  // no trimming
      {{L"-sn"}, options(false, false, false)},        // no combined short flags
      {{L"--silent", L"--no-launch"}, options(true, true, false)},
      {{L"--no-desktop", L"--no-desktop"}, options(false, false, true)},
      {{L"--auto-update", L"--no-auto-update", L"--delete-data"}, options(false, false, false)},
      // "--remove" consumes its value, which is never read as an option.
      {{L"--remove", L"--silent"}, options(false, false, false)},
      {{L"--remove"}, options(false, false, false)},
      {{L"--remove", L"x", L"--silent"}, options(true, false, false)},
      // "--dir": the next argument untouched, made absolute; the last one wins.
      {{L"--dir", L"C:\\Apps\\Quenwick", L"--dir", L"D:\\Q"},
       options(false, false, false, "D:\\Q")},
      {{L"--dir", L"C:\\Apps\\Quenwick", L"--dir"}, options(false, false, false)},
      {{L"--dir", L"Apps\\Quenwick"}, options(false, false, false, "C:\\Work\\Apps\\Quenwick")},
      {{L"--DIR", L"C:\\Mixed\\Case"}, options(false, false, false, "C:\\Mixed\\Case")},
      {{L"--dir", L"--silent"}, options(false, false, false, "C:\\Work\\--silent")},
      {{L"--dir", L""}, options(false, false, false, "")},
      {{L"--dir", L"\\\\?\\C:\\a\\..\\b"}, options(false, false, false, "\\\\?\\C:\\a\\..\\b")},
      {{L"--dir", L"<fail>"}, options(false, false, false, "<fail>")},
      {{L"--dir=C:\\Apps"}, options(false, false, false)},
      {{L"--dir", L"C:\\Caf\u00E9"}, options(false, false, false, "C:\\Caf\xC3\xA9")},
  };
  for (const Case& c : cases) {
    const InstallOptions got = parse_arguments(c.arguments, fake_absolute);
    std::string described;
    // Names the failing row by its arguments; the separators make an empty argument or a leading
    // space visible.
    for (const std::wstring& a : c.arguments) described += to_utf8(a) + " | ";
    EXPECT_EQ(got, c.expected) << described;
  }
}

TEST(ParseArgumentsTest, FolderWithUnpairedSurrogateIsReplacedNotDropped) {
  // 0xD800 is a high surrogate with no partner. The drive prefix gets it through fake_absolute
  // unchanged, and the conversion to UTF-8 then yields U+FFFD, the bytes EF BF BD.
  const Args arguments = {L"--dir", std::wstring{L'C', L':', L'\\', 0xD800}};
  EXPECT_EQ(parse_arguments(arguments, fake_absolute).install_folder, "C:\\\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quenwick
