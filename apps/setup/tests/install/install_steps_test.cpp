/*
 * Drives run_install_steps with scripted steps and checks both the outcome it returns and the
 * exact order of runs and undos. Each scripted step becomes an InstallStep whose action writes to
 * a log, and hands back an Undo that writes to the same log when invoked. An undo that is never
 * invoked leaves no line, so the log also shows which changes were kept.
 */
#include "install/install_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenwick {
namespace {

// One step of a scripted run: its flags and what it returns.
struct ScriptedStep {
  const char* name;
  // With this set, a failed outcome neither ends the run nor reaches the caller, yet the step's
  // undo still runs if a later step fails.
  bool best_effort = false;
  // Matters only when the run is an update: there a failure in c after a and b, with a and c kept,
  // logs just "undo b".
  bool kept_on_update = false;
  InstallOutcome outcome = InstallOutcome::success();
};

// Runs the script; `log` lists the steps as they run and the undos as they run.
InstallOutcome run_script(const std::vector<ScriptedStep>& script, bool update,
                          std::vector<std::string>& log) {
  std::vector<InstallStep> steps;
  for (const ScriptedStep& s : script) {
    // The actions run after this loop has ended, so each holds its own copy of s, while log stays
    // a reference to the caller's vector.
    steps.push_back({s.name, s.best_effort, s.kept_on_update, [&log, s] {
                       log.push_back(std::string("run ") + s.name);
                       // A failing step hands back the undo of what it did before failing.
                       return StepResult{s.outcome, Undo([&log, name = s.name] {
                                           log.push_back(std::string("undo ") + name);
                                         })};
                     }});
  }
  return run_install_steps(steps, update);
}

TEST(InstallStepsTest, RunsInOrderAndUndoesNewestFirstOnFailure) {
  // Also the expected outcome of the failing cases: the step's own message must come back
  // unchanged.
  const InstallOutcome broken = InstallOutcome::failed("Couldn't do c.");
  const struct Case {
    const char* name;
    std::vector<ScriptedStep> script;
    bool update;
    InstallOutcome outcome;
    std::vector<std::string> log;
  } cases[] = {
      {"all succeed: nothing undone",
       {{"a"}, {"b", true}, {"c", false, true}},
       false,
       InstallOutcome::success(),
       {"run a", "run b", "run c"}},
      {"a failure ends the run and undoes the done steps and itself, newest first",
       {{"a"}, {"b"}, {"c", false, false, broken}, {"d"}},
       false,
       broken,
       {"run a", "run b", "run c", "undo c", "undo b", "undo a"}},
      {"a cancel is undone like a failure",
       {{"a"}, {"b", false, false, InstallOutcome::cancelled()}},
       false,
       InstallOutcome::cancelled(),
       {"run a", "run b", "undo b", "undo a"}},
      {"a best-effort failure does not count, and its changes are undone with the rest",
       {{"a"},
        {"b", true, false, InstallOutcome::failed("no desktop")},
        {"c", false, false, broken}},
       false,
       broken,
       {"run a", "run b", "run c", "undo c", "undo b", "undo a"}},
      {"a best-effort failure alone: success",
       {{"a"}, {"b", true, false, InstallOutcome::failed("no desktop")}},
       false,
       InstallOutcome::success(),
       {"run a", "run b"}},
      {"on an update the kept steps stay, the others are undone",
       {{"a", false, true}, {"b"}, {"c", false, true, broken}},
       true,
       broken,
       {"run a", "run b", "run c", "undo b"}},
      {"on a fresh installation kept-on-update steps are undone too",
       {{"a", false, true}, {"b", false, true, broken}},
       false,
       broken,
       {"run a", "run b", "undo b", "undo a"}},
      {"the first step fails",
       {{"a", false, false, broken}, {"b"}},
       false,
       broken,
       {"run a", "undo a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    EXPECT_EQ(run_script(c.script, c.update, log), c.outcome);
    // Order and length must both match, so a surplus undo fails the case just as a missing one
    // does.
    EXPECT_THAT(log, ::testing::ElementsAreArray(c.log));
  }
}

}  // namespace
}  // namespace quenwick
