/*
 * Forwards the dialog's requests to the free functions that do the work, handing the stored
 * restart manager to the running check alone.
 */
#include "main/system_services.h"

#include <windows.h>

#include "lib/job_thread.h"
#include "system/installation.h"
#include "system/registry.h"
#include "ui/folder_picker.h"

namespace quenwick {

bool SystemDialogServices::app_running(const std::string& folder) {
  return !find_app_processes(folder, restart_manager_).empty();
}

std::optional<std::string> SystemDialogServices::installed_version(const std::string& folder) {
  return installed_version_at(folder);
}

bool SystemDialogServices::has_installation(const std::string& folder) {
  // The qualifier is required: the bare name would find this member first and call itself without
  // end. The same holds for the two calls below that share their method's name.
  return quenwick::has_installation(folder);
}

std::optional<std::string> SystemDialogServices::pick_folder(NativeWindow owner,
                                                             const std::string& current_folder) {
  return quenwick::pick_folder(static_cast<HWND>(owner), current_folder);
}

std::expected<SharedJobStatus, std::string> SystemDialogServices::start_install_job(
    const PayloadDescriptor& payload, const InstallRequest& request) {
  return quenwick::start_install_job(payload, request);
}

}  // namespace quenwick
