#include "ui/dialog_state.h"

#include <algorithm>
#include <utility>

#include "ui/folder_change.h"
#include "ui/progress_pages.h"

namespace quenwick {
namespace {

// MAKELPARAM(0, kProgressRange): the low word is the minimum, the high word the maximum.
constexpr std::intptr_t kProgressRangeParam = static_cast<std::intptr_t>(kProgressRange) << 16;

}  // namespace

bool DialogState::on_button_clicked(PageContext& context, std::int32_t button_id) {
  switch (phase) {
    case DialogPhase::Confirming:
      if (button_id == kActionButton) {
        start_installation(context);
        return false;
      }
      if (button_id == kChangeFolderButton) {
        change_install_folder(context, *this);
        return false;
      }
      return true;
    case DialogPhase::Installing:
      if (button_id == kCancelButton) {
        cancel_installation(context);
        return false;
      }
      return true;
    case DialogPhase::Installed:
    case DialogPhase::NotInstalled:
      return true;
  }
  return true;
}

void DialogState::on_verification_clicked(bool checked) {
  if (phase == DialogPhase::Confirming) desktop_shortcut = checked;
}

void DialogState::on_timer(PageContext& context) {
  if (phase == DialogPhase::Installing) show_progress(context);
}

// The confirm page's choices are copied for the job here, once; a running Quenwick is closed
// first, as the confirm page says. A job thread that cannot be started ends the attempt on the
// failure page: the phase never reads Installing without a job behind it.
void DialogState::start_installation(PageContext& context) {
  const InstallRequest request{install_folder, desktop_shortcut, /*close_running_app=*/true};
  std::expected<SharedJobStatus, std::string> started =
      services().start_install_job(payload, request);
  if (!started) {
    phase = DialogPhase::NotInstalled;
    context.navigate(build_result_page(*this, InstallOutcome::failed(std::move(started.error()))));
    return;
  }
  job_status = std::move(*started);
  phase = DialogPhase::Installing;
  context.navigate(build_progress_page(*this));
}

// The dialog stays on the progress page until the job reports; greying "Cancel" shows at once
// that the request was taken.
void DialogState::cancel_installation(PageContext& context) {
  request_cancel(*job_status);
  context.send_message(kTdmEnableButton, static_cast<std::uintptr_t>(kCancelButton), 0);
}

void DialogState::show_progress(PageContext& context) {
  context.send_message(kTdmSetProgressBarRange, 0, kProgressRangeParam);
  context.send_message(kTdmSetProgressBarPos, std::min(job_status->progress(), kProgressRange), 0);
  std::optional<InstallOutcome> outcome = take_job_outcome(*job_status);
  if (!outcome) return;
  job_status.reset();  // the job thread keeps its own reference until it ends
  phase = outcome->is_success() ? DialogPhase::Installed : DialogPhase::NotInstalled;
  context.navigate(build_result_page(*this, *outcome));
}

}  // namespace quenwick
