// The pages after the confirm page: the progress page while the install job runs, and the
// result page for its outcome (installed, cancelled, failed).
#pragma once

#include <string_view>

#include "base/install_outcome.h"
#include "base/job_status.h"
#include "ui/dialog_state.h"
#include "ui/page_spec.h"

namespace quenwick {

// The progress bar's range: the whole progress plan. A job's progress above it is shown as its
// end.
inline constexpr std::uint32_t kProgressRange = ProgressPlan::kDone;

PageSpec build_progress_page(const DialogState& state);

// Success offers to start Quenwick when the state says so; a failure shows the outcome's message
// word for word.
PageSpec build_result_page(const DialogState& state, const InstallOutcome& outcome);

}  // namespace quenwick
