/*
 * Runs install steps in order, gathering their undos so that a failure that counts can take the
 * changes back.
 */
#include "install/install_steps.h"

#include <utility>

namespace quenwick {

InstallOutcome run_install_steps(std::span<InstallStep> steps, bool update) {
  UndoList done;
  for (InstallStep& step : steps) {
    StepResult result = step.run();
    // Comes before the failure check because a failed step may have changed something.
    if (!(update && step.kept_on_update)) done.add(std::move(result.undo));
    if (!result.outcome.is_success() && !step.best_effort) {
      done.run();
      return std::move(result.outcome);
    }
  }
  return InstallOutcome::success();
}

}  // namespace quenwick
