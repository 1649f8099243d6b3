// The dialog state: the one page handler of the setup's task dialog. It holds what the pages
// show and what the user chose, and moves through its phases Confirming -> Installing ->
// Installed or NotInstalled. What it needs from the system (the install situation's queries,
// the folder picker, starting the job thread) it asks of DialogServices.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/job_status.h"
#include "install/install_request.h"
#include "payload/payload_descriptor.h"
#include "ui/install_situation.h"
#include "ui/page_handler.h"

namespace quenwick {

enum class DialogPhase {
  Confirming,    // the confirm page; nothing started
  Installing,    // the progress page over a running install job
  Installed,     // the success page
  NotInstalled,  // the cancel or failure page
};

// The system as the pages see it. The product's implementation is SystemDialogServices.
class DialogServices : public InstallQueries {
 public:
  virtual bool has_installation(const std::string& folder) = 0;
  // The shell's folder picker, owned by `owner` and opened near `current_folder`; absent when
  // the user cancels or the picker fails.
  virtual std::optional<std::string> pick_folder(NativeWindow owner,
                                                 const std::string& current_folder) = 0;
  // Starts the install job on its own thread; the job's status, or why the thread could not be
  // started (one line for the user).
  [[nodiscard]] virtual std::expected<SharedJobStatus, std::string> start_install_job(
      const PayloadDescriptor& payload, const InstallRequest& request) = 0;
};

class DialogState final : public PageHandler {
 public:
  explicit DialogState(DialogServices& services) : services_(&services) {}

  DialogServices& services() const { return *services_; }

  DialogPhase phase = DialogPhase::Confirming;
  SharedJobStatus job_status;  // present exactly while Installing
  std::string install_folder;
  PayloadDescriptor payload;
  bool installation_present = false;  // has_installation of install_folder
  bool desktop_shortcut = false;
  bool automatic_updates = false;  // stored after a successful installation
  bool launch_offered = true;      // the success page offers to start Quenwick

  bool on_button_clicked(PageContext& context, std::int32_t button_id) override;
  void on_verification_clicked(bool checked) override;
  void on_timer(PageContext& context) override;

 private:
  void start_installation(PageContext& context);
  void cancel_installation(PageContext& context);
  void show_progress(PageContext& context);

  DialogServices* services_;
};

}  // namespace quenwick
