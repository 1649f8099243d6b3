/*
 * Turns the dialog state, and for the result page the job's outcome, into PageSpec values that
 * hold texts, an icon and buttons but show nothing themselves. Both functions choose their wording
 * from state.installation_present, so when the result page is built it must still describe the
 * folder as it was before the job. The result page tests for success first, then for cancellation,
 * and treats whatever is left as a failure.
 */
#include "ui/progress_pages.h"

#include "base/product.h"
#include "base/text.h"

namespace quenwick {

PageSpec build_progress_page(const DialogState& state) {
  PageSpec page(
      PageIcon::AppIcon,
      fill_template(state.installation_present ? "Updating {}\u2026" : "Installing {}\u2026",
                    {kProductName}),
      fill_template("Downloading and installing verified files to {}", {state.install_folder}));
  page.with_button(kCancelButton, "Cancel");
  page.progress_bar = true;
  return page;
}

PageSpec build_result_page(const DialogState& state, const InstallOutcome& outcome) {
  if (outcome.is_success()) {
    PageSpec page(PageIcon::AppIcon, fill_template("{} {} is installed", {kProductName, kVersion}),
                  state.desktop_shortcut ? "You'll find it in the Start menu and on your desktop."
                                         : "You'll find it in the Start menu.");
    if (state.launch_offered) {
      page.with_button(kStartAppButton, fill_template("Start {}", {kProductName}))
          .with_button(kFinishButton, "Close");
    } else {
      page.with_button(kFinishButton, "Finish");
    }
    return page;
  }

  const std::string main_instruction = fill_template(
      state.installation_present ? "{} wasn't updated" : "{} wasn't installed", {kProductName});
  if (outcome.is_cancelled()) {
    return PageSpec(PageIcon::InformationIcon, main_instruction,
                    state.installation_present
                        ? "Setup was cancelled. The installed version is unchanged."
                        : "Setup was cancelled. Nothing was installed.")
        .with_button(kResultCloseButton, "Close");
  }
  // The message is passed directly and not through fill_template, so braces inside it stay plain
  // text.
  return PageSpec(PageIcon::ErrorIcon, main_instruction, outcome.message())
      .with_button(kResultCloseButton, "Close");
}

}  // namespace quenwick
