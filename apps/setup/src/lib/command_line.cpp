// The platform-independent half of the command line: splitting and option matching.
#include "lib/command_line.h"

#include "base/text.h"

namespace quenwick {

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
