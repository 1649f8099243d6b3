// The fixed names of the product this setup installs and of the files it places.
#pragma once

namespace quenwick {

inline constexpr char kProductName[] = "Quenwick";
inline constexpr char kVersion[] = "0.4.48";
inline constexpr char kProgramFileName[] = "quenwick.exe";
inline constexpr char kUninstallerFileName[] = "quenwick-uninstall.exe";
inline constexpr char kShortcutFileName[] = "Quenwick.lnk";

}  // namespace quenwick
