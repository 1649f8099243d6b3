// The fixed names of the product this setup installs and of the files it places.
#pragma once

#include <string_view>

namespace quenwick {

inline constexpr char kProductName[] = "Quenwick";
inline constexpr char kVersion[] = QUENWICK_VERSION_TEXT;  // the VERSION file, by the build
inline constexpr char kProgramFileName[] = "quenwick.exe";
inline constexpr char kUninstallerFileName[] = "quenwick-uninstall.exe";
inline constexpr char kShortcutFileName[] = "Quenwick.lnk";

// The uninstaller runs from a copy of itself in the temporary folder, named with this prefix,
// random letters and digits, and this extension, so that nothing in the install folder is in
// use while it is removed. Every start of the setup deletes such copies that no longer run.
inline constexpr char kUninstallerCopyPrefix[] = "quenwick-uninstall-";
inline constexpr char kUninstallerCopyExtension[] = ".exe";

// A file name that a copy of the uninstaller carries: it begins with the prefix and ends with
// the extension, compared byte for byte and case-sensitively.
inline bool is_uninstaller_copy_name(std::string_view file_name) {
  return file_name.starts_with(kUninstallerCopyPrefix) &&
         file_name.ends_with(kUninstallerCopyExtension);
}

}  // namespace quenwick
