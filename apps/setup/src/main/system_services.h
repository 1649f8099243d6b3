// The system behind the dialog's pages: the running check and the recorded version of an
// install folder, the program file's presence, the shell's folder picker and the job thread.
#pragma once

#include "system/running_app.h"
#include "ui/dialog_state.h"

namespace quenwick {

class SystemDialogServices final : public DialogServices {
 public:
  // `restart_manager` is the system's except in tests (Wine only stubs it).
  explicit SystemDialogServices(RestartManager& restart_manager = system_restart_manager())
      : restart_manager_(restart_manager) {}

  // The confirm page's "is open" note: a Quenwick process runs from the folder
  // (find_app_processes), whatever other programs hold its files open.
  bool app_running(const std::string& folder) override;
  std::optional<std::string> installed_version(const std::string& folder) override;
  bool has_installation(const std::string& folder) override;
  std::optional<std::string> pick_folder(NativeWindow owner,
                                         const std::string& current_folder) override;
  [[nodiscard]] std::expected<SharedJobStatus, std::string> start_install_job(
      const PayloadDescriptor& payload, const InstallRequest& request) override;

 private:
  RestartManager& restart_manager_;
};

}  // namespace quenwick
