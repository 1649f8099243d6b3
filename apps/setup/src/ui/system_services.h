// The system behind the dialog's pages: the running check and the recorded version of an
// install folder, the program file's presence, the shell's folder picker and the job thread.
#pragma once

#include "ui/dialog_state.h"

namespace quenwick {

class SystemDialogServices final : public DialogServices {
 public:
  bool app_running(const std::string& folder) override;
  std::optional<std::string> installed_version(const std::string& folder) override;
  bool has_installation(const std::string& folder) override;
  std::optional<std::string> pick_folder(NativeWindow owner,
                                         const std::string& current_folder) override;
  std::expected<SharedJobStatus, std::string> start_install_job(const PayloadDescriptor& payload,
                                                                const std::string& install_folder,
                                                                bool desktop_shortcut) override;
};

}  // namespace quenwick
