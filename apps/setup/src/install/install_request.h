// The install request: what one installation is asked to do, decided before the install job
// starts and carried unchanged through the job, the job thread and the install transaction.
#pragma once

#include <string>

namespace quenwick {

struct InstallRequest {
  std::string install_folder;
  bool desktop_shortcut = false;
  // Close a running Quenwick before its files are replaced (the interactive road); the silent
  // road leaves it running and sets its program file aside instead.
  bool close_running_app = false;

  bool operator==(const InstallRequest&) const = default;
};

}  // namespace quenwick
