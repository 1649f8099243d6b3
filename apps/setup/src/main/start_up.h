// The start of every run, before the road divides: stale uninstaller copies removed from the
// temporary folder, the built-in payload URL checked, the install folder chosen, and whether it
// already holds an installation and which desktop-shortcut default follows from that.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/product.h"  // is_uninstaller_copy_name
#include "lib/command_line.h"
#include "payload/payload_descriptor.h"

namespace quenwick {

inline constexpr char kCantBeInstalledInstruction[] = "{} can't be installed";
inline constexpr char kNoProgramsFolderMessage[] = "Couldn't find your local Programs folder.";

inline constexpr int kExitNotInstalled = 1;
inline constexpr int kExitUnusableUrl = 2;

// What the start-up settled; both roads start from it.
struct StartUp {
  InstallOptions options;
  PayloadDescriptor payload;
  std::string install_folder;
  bool installation_present = false;
  bool desktop_shortcut = false;
};

// Why a run ends before either road: the exit code and the error box's content.
struct StartUpStop {
  int exit_code = kExitNotInstalled;
  std::string message;
};

// The install folder: the command line's folder; else the recorded location of an installation
// whose program file is there; else the default folder, asked for only when needed.
std::optional<std::string> choose_install_folder(
    const std::optional<std::string>& command_line_folder,
    const std::optional<std::string>& recorded_installation,
    const std::function<std::optional<std::string>()>& default_folder);

// A fresh installation gets a desktop shortcut unless "--no-desktop" says otherwise; an update of
// a completed installation keeps the user's earlier decision (whether the shortcut exists), and
// "--no-desktop" always wins. `desktop_shortcut_exists` is asked only for an update without
// "--no-desktop".
bool desktop_shortcut_flag(bool installation_present, bool no_desktop,
                           const std::function<bool()>& desktop_shortcut_exists);

}  // namespace quenwick
