// The install transaction as a list of steps: the list is built first, then run in order. Each
// step makes its changes through the change primitives (base/changes.h) and hands back their
// undo; the first step that fails (unless it is best effort) ends the run, and the undos of the
// steps done so far, its own included, run newest first. Flags on the steps, not branches in the
// code, say which failures do not count and which changes an update keeps.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/install_outcome.h"
#include "base/undo.h"

namespace quenwick {

// What one step did: its outcome, and the undo of what it changed. A step that fails part way
// hands back the undo of the changes it did make.
struct StepResult {
  InstallOutcome outcome = InstallOutcome::success();
  Undo undo;
};

struct InstallStep {
  std::string_view name;
  // Its failure does not fail the installation: the run goes on with the next step.
  bool best_effort = false;
  // Never undone when the folder already held an installation: an update is never rolled back.
  bool kept_on_update = false;
  std::move_only_function<StepResult()> run;
};

// Runs `steps` in order and returns the outcome of the first step that neither succeeded nor is
// best effort, after undoing the done steps newest first (the undo of a kept-on-update step is
// dropped when `update` is set); success when every step has run.
InstallOutcome run_install_steps(std::span<InstallStep> steps, bool update);

}  // namespace quenwick
