/*
 * Parses and builds the command line between the two stages, encodes the exit code one hands to
 * the other, tidies paths and words the pages. Two pairs must change together: what
 * copy_command_line writes, read_uninstall_arguments has to accept, and what verdict_bytes packs,
 * read_verdict has to unpack. Nothing here keeps state, so the functions can be called in any
 * order. Input that breaks a rule of the parsers comes back as an absent value, and the caller
 * decides what that means.
 */
#include "uninstall/uninstall.h"

#include <charconv>
#include <utility>

#include "base/arguments.h"
#include "base/product.h"
#include "base/text.h"

namespace quenwick {
namespace {

constexpr char kRunningNote[] = "\n\nQuenwick is open: it is closed first.";

// Decimal digits only: a sign, a space or "0x10" makes the number absent. Checking each character
// first also means the cast to char loses nothing.
std::optional<std::uint64_t> read_number(std::wstring_view text) {
  std::string digits;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    digits.push_back(static_cast<char>(c));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars flags a value beyond 64 bits, so 18446744073709551616, one more than the largest,
  // is absent and does not wrap round.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text.push_back('\n');
    text += line;
  }
  return text;
}

}  // namespace

std::optional<UninstallCommand> read_uninstall_arguments(std::span<const std::wstring> arguments) {
  UninstallCommand command;
  bool silent_seen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Lowered only to recognise the option; the values are taken from `arguments` as they were
    // given.
    const std::wstring form = ascii_lower(arguments[i]);
    if (form == L"/s") {
      if (silent_seen) return std::nullopt;
      silent_seen = command.silent = true;
    } else if (form == kFolderOption) {
      // The next argument is the value whatever it looks like: "--folder /S" names a folder "/S"
      // and does not ask for silence.
      if (command.folder || i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        return std::nullopt;
      }
      command.folder = to_utf8(arguments[++i]);
    } else if (form == kAfterOption) {
      // Repeats are judged by presence, not by value, so "--after 0" counts as given and a second
      // "--after" is refused.
      if (command.first_stage || i + 1 >= arguments.size()) return std::nullopt;
      command.first_stage = read_number(arguments[++i]);
      if (!command.first_stage) return std::nullopt;
    } else if (form == kVerdictOption) {
      if (command.verdict || i + 1 >= arguments.size()) return std::nullopt;
      command.verdict = read_number(arguments[++i]);
      if (!command.verdict) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Only the copy waits for a first stage and hands it a verdict.
  if ((command.first_stage || command.verdict) && !command.folder) return std::nullopt;
  return command;
}

std::wstring copy_command_line(std::wstring_view copy_path, std::wstring_view folder,
                               std::uint64_t first_stage, std::uint64_t verdict, bool silent) {
  std::wstring line = quote_argument(copy_path);
  line += L" ";
  line += kFolderOption;
  // Quoted because a folder may contain spaces; the two numbers are plain digits and need no
  // quotes.
  line += L" " + quote_argument(folder);
  line += L" ";
  line += kAfterOption;
  line += L" " + std::to_wstring(first_stage);
  line += L" ";
  line += kVerdictOption;
  line += L" " + std::to_wstring(verdict);
  if (silent) line += L" /S";
  return line;
}

std::array<unsigned char, kVerdictSize> verdict_bytes(int code) {
  // 1602 is 0x642 and becomes the bytes 42 06 00 00 in hexadecimal.
  const auto value = static_cast<std::uint32_t>(code);
  return {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
          static_cast<unsigned char>((value >> 16) & 0xFF),
          static_cast<unsigned char>((value >> 24) & 0xFF)};
}

std::optional<int> read_verdict(std::span<const unsigned char> bytes) {
  if (bytes.size() != kVerdictSize) return std::nullopt;
  std::uint32_t value = 0;
  // Widened before the shift so that the fourth byte cannot overflow a signed int; 42 06 00 00
  // gives 0x42 | 0x600, which is 1602.
  for (std::size_t i = 0; i < kVerdictSize; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  switch (value) {
    case 0:
    case kExitIncomplete:
    case kExitCancelled:
      return static_cast<int>(value);
    default:
      return std::nullopt;
  }
}

std::string without_device_prefix(std::string_view path) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 4 || !is_separator(path[0]) || !is_separator(path[1]) ||
      (path[2] != '?' && path[2] != '.') || !is_separator(path[3])) {
    return std::string(path);
  }
  const std::string_view rest = path.substr(4);
  // A drive must end the path or be followed by a separator: "\\?\C:Q" keeps its prefix, since
  // "C:Q" alone would depend on the drive's current folder.
  const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                     ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                     (rest.size() == 2 || is_separator(rest[2]));
  if (drive) return std::string(rest);
  // At least one character must follow "UNC\", so a bare "\\?\UNC\" stays as it is.
  if (rest.size() > 4 && ascii_lower(rest.substr(0, 3)) == "unc" && is_separator(rest[3])) {
    return "\\\\" + std::string(rest.substr(4));
  }
  return std::string(path);
}

std::optional<std::string> uninstaller_copy_name(std::string_view random) {
  if (random.empty()) return std::nullopt;
  for (const char c : random) {
    const bool letter_or_digit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return std::nullopt;
  }
  return std::string(kUninstallerCopyPrefix) + std::string(random) + kUninstallerCopyExtension;
}

PageSpec confirm_uninstall_page(std::string_view folder, bool app_running) {
  std::string content = fill_template(
      "{} is removed from your Windows account, with its shortcuts and settings. Other files in "
      "its folder are kept.\n\nFolder: {}",
      {kProductName, folder});
  // Has to come before `content` is moved into the page.
  if (app_running) content += kRunningNote;
  PageSpec page(PageIcon::AppIcon, fill_template("Uninstall {}", {kProductName}),
                std::move(content));
  page.with_button(kUninstallButton, "Uninstall").with_button(kCancelButton, "Cancel");
  page.title = kUninstallTitle;
  return page;
}

// Looks only at folder_kept and ignores `left`, so it fits a report that is complete().
PageSpec uninstalled_page(const RemovalReport& report, std::string_view folder) {
  std::string content = fill_template("{} was removed from your Windows account.", {kProductName});
  if (report.folder_kept) {
    content += fill_template("\n\nYour own files in {} were kept.", {folder});
  }
  PageSpec page(PageIcon::AppIcon, fill_template("{} is uninstalled", {kProductName}),
                std::move(content));
  page.with_button(kFinishButton, "Close");
  page.title = kUninstallTitle;
  return page;
}

PageSpec incomplete_page(const RemovalReport& report) {
  std::string content = "These are left:\n" + joined_lines(report.left);
  if (report.program_left) {
    content += fill_template(
        "\n\nThe rest of {} was kept. Close {} and uninstall it again from Installed apps.",
        {kProductName, kProductName});
  }
  PageSpec page(PageIcon::ErrorIcon, fill_template("{} wasn't removed completely", {kProductName}),
                std::move(content));
  page.with_button(kResultCloseButton, "Close");
  page.title = kUninstallTitle;
  return page;
}

PageSpec cant_uninstall_page(std::string message) {
  PageSpec page =
      error_box_page(fill_template("{} can't be uninstalled", {kProductName}), std::move(message));
  page.title = kUninstallTitle;
  return page;
}

}  // namespace quenwick
