/*
 * Drives DialogState with button, checkbox and timer events and checks its phase, the pages it
 * navigates to and the messages it sends. No real job runs: FakeServices hands out a job status,
 * the test writes progress or an outcome into it, and the next on_timer call picks that up. The
 * result of on_button_clicked tells whether the dialog closes, with false meaning that it stays.
 * The last tests cover the choice of another folder and the search for the folder in which the
 * picker opens.
 */
#include "ui/dialog_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "fake_dialog.h"
#include "base/text.h"
#include "ui/confirm_page.h"
#include "ui/folder_change.h"

namespace quenwick {
namespace {

using test_support::FakeContext;
using test_support::FakeServices;
using test_support::SentMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kFolder[] = "D:\\Apps\\Quenwick";
// The low word holds the minimum and the high word the maximum: 0x03E8 is 1000, so the range is 0
// to 1000.
constexpr std::intptr_t kRange0To1000 = 0x03E80000;

// Starts in the confirm phase with a filled payload and the desktop shortcut chosen. The services
// are declared before the state because the state is constructed from them.
struct DialogStateTest : ::testing::Test {
  DialogStateTest() {
    state.install_folder = kFolder;
    state.payload.url.scheme = "https";
    state.payload.url.host = "localhost";
    // As long as a SHA-256 digest written in hexadecimal.
    state.payload.expected_sha256 = std::string(64, 'a');
    state.desktop_shortcut = true;
  }

  // Button 100 on the confirm page, with a job that starts.
  void start() {
    // An ASSERT here ends only this helper, not the test that called it.
    ASSERT_FALSE(state.on_button_clicked(context, kActionButton));
    ASSERT_EQ(state.phase, DialogPhase::Installing);
    // The progress page is dropped from the record, so later checks see only what the test itself
    // causes.
    context.pages.clear();
    context.messages.clear();
  }

  FakeServices services;
  DialogState state{services};
  FakeContext context;
};

TEST_F(DialogStateTest, ActionButtonStartsTheJobWithTheChoicesAndShowsProgress) {
  // The fixture starts with the shortcut chosen, so clearing it first proves that the click
  // reaches the request.
  state.on_verification_clicked(false);
  EXPECT_FALSE(state.on_button_clicked(context, kActionButton));  // the dialog stays

  EXPECT_THAT(services.log, ElementsAre("start D:\\Apps\\Quenwick no desktop"));
  // Must be an ASSERT, since the next lines dereference the optional.
  ASSERT_TRUE(services.started_payload);
  EXPECT_EQ(services.started_payload->url, state.payload.url);
  EXPECT_EQ(services.started_payload->expected_sha256, state.payload.expected_sha256);
  EXPECT_EQ(services.started_payload->expected_size, state.payload.expected_size);
  // The confirm page says that a running Quenwick is closed first.
  ASSERT_TRUE(services.started_request);
  EXPECT_TRUE(services.started_request->close_running_app);

  EXPECT_EQ(state.phase, DialogPhase::Installing);
  // Compares the shared pointers: the state must hold the very status the service returned, or it
  // would never see the job's progress.
  EXPECT_EQ(state.job_status, services.job);
  ASSERT_EQ(context.pages.size(), 1u);
  EXPECT_EQ(context.pages[0].main_instruction, "Installing Quenwick\xE2\x80\xA6");
  EXPECT_TRUE(context.pages[0].progress_bar);
  // Starting sends nothing to the progress bar; the first messages come with a timer tick.
  EXPECT_THAT(context.messages, IsEmpty());
}

TEST_F(DialogStateTest, JobThreadThatCannotStartEndsOnTheFailurePage) {
  // The reason appears on the page word for word, including its nested parentheses.
  services.start_failure = "Couldn't start the installation (Not enough memory. (0x80070008)).";
  EXPECT_FALSE(state.on_button_clicked(context, kActionButton));

  EXPECT_EQ(state.phase, DialogPhase::NotInstalled);
  EXPECT_FALSE(state.job_status);
  // One page means the failure page comes directly, without a progress page before it.
  ASSERT_EQ(context.pages.size(), 1u);
  EXPECT_EQ(context.pages[0].icon, PageIcon::ErrorIcon);
  EXPECT_EQ(context.pages[0].main_instruction, "Quenwick wasn't installed");
  EXPECT_EQ(context.pages[0].content, *services.start_failure);
  EXPECT_THAT(context.pages[0].buttons, ElementsAre(PageButton{kResultCloseButton, "Close"}));

  // No job status exists in this phase, so a tick has nothing to read and must leave page and
  // messages alone.
  state.on_timer(context);
  EXPECT_EQ(context.pages.size(), 1u);
  EXPECT_THAT(context.messages, IsEmpty());
  EXPECT_TRUE(state.on_button_clicked(context, kResultCloseButton));
}

TEST_F(DialogStateTest, ConfirmPageClosesOnEveryOtherButtonAndIgnoresTheTimer) {
  // Unknown and even negative ids count as closing. One state can take all five clicks because a
  // closing click changes neither the phase nor the choices.
  for (const std::int32_t id : {kCancelButton, 1, 102, 104, -7}) {
    EXPECT_TRUE(state.on_button_clicked(context, id)) << id;
  }
  state.on_timer(context);
  EXPECT_EQ(state.phase, DialogPhase::Confirming);
  EXPECT_THAT(services.log, IsEmpty());
  EXPECT_THAT(context.pages, IsEmpty());
  EXPECT_THAT(context.messages, IsEmpty());
}

TEST_F(DialogStateTest, CheckboxSetsTheDesktopShortcutOnlyWhileConfirming) {
  state.on_verification_clicked(false);
  EXPECT_FALSE(state.desktop_shortcut);
  state.on_verification_clicked(true);
  EXPECT_TRUE(state.desktop_shortcut);

  start();
  // The request has already gone out with the shortcut chosen, so a late click must not make the
  // state disagree with it.
  state.on_verification_clicked(false);
  EXPECT_TRUE(state.desktop_shortcut);
}

TEST_F(DialogStateTest, TimerShowsProgressClampedUntilTheOutcomeArrives) {
  start();
  services.job->set_progress(350);
  state.on_timer(context);
  // Progress beyond the range is cut to its end: 1500 is sent as 1000. The range is sent again
  // before every position.
  services.job->set_progress(1500);
  state.on_timer(context);
  EXPECT_THAT(context.messages, ElementsAre(SentMessage{kTdmSetProgressBarRange, 0, kRange0To1000},
                                            SentMessage{kTdmSetProgressBarPos, 350, 0},
                                            SentMessage{kTdmSetProgressBarRange, 0, kRange0To1000},
                                            SentMessage{kTdmSetProgressBarPos, 1000, 0}));
  EXPECT_THAT(context.pages, IsEmpty());
  EXPECT_EQ(state.phase, DialogPhase::Installing);
}

TEST_F(DialogStateTest, OutcomeChoosesPhaseAndResultPage) {
  const struct {
    InstallOutcome outcome;
    DialogPhase phase;
    PageIcon icon;
    const char* main_instruction;
  } cases[] = {
      {InstallOutcome::success(), DialogPhase::Installed, PageIcon::AppIcon,
       "Quenwick 0.4.48 is installed"},
      {InstallOutcome::cancelled(), DialogPhase::NotInstalled, PageIcon::InformationIcon,
       "Quenwick wasn't installed"},
      {InstallOutcome::failed("Couldn't write quenwick.exe."), DialogPhase::NotInstalled,
       PageIcon::ErrorIcon, "Quenwick wasn't installed"},
  };
  for (const auto& c : cases) {
    // These hide the fixture's members, so each row starts again in the confirm phase with empty
    // records.
    FakeServices services;
    DialogState state(services);
    FakeContext context;
    ASSERT_FALSE(state.on_button_clicked(context, kActionButton));
    SharedJobStatus job = services.job;
    // The fake lets go of its copy, which leaves the test and the state as owners. A use count of
    // 1 after the tick then proves that the state has released its own.
    services.job.reset();
    // Progress and outcome are both waiting at the same tick, which must still move the bar to its
    // end before the result page replaces it.
    job->set_progress(1000);
    store_job_outcome(*job, c.outcome);

    state.on_timer(context);

    EXPECT_EQ(state.phase, c.phase);
    EXPECT_FALSE(state.job_status) << "the pages let go of the job status";
    EXPECT_EQ(job.use_count(), 1);
    // Page 0 is the progress page from the start, page 1 the result.
    ASSERT_EQ(context.pages.size(), 2u);
    EXPECT_EQ(context.pages[1].icon, c.icon);
    EXPECT_EQ(context.pages[1].main_instruction, c.main_instruction);
    if (c.outcome.is_failed()) {
      // A failure brings its own message, while the texts for success and cancellation are fixed.
      EXPECT_EQ(context.pages[1].content, c.outcome.message());
    }
    EXPECT_THAT(context.messages,
                ElementsAre(SentMessage{kTdmSetProgressBarRange, 0, kRange0To1000},
                            SentMessage{kTdmSetProgressBarPos, 1000, 0}));

    // The result page: ticks do nothing, every button closes.
    state.on_timer(context);
    EXPECT_EQ(context.pages.size(), 2u);
    EXPECT_EQ(context.messages.size(), 2u);
    for (const std::int32_t id :
         {kCancelButton, kFinishButton, kResultCloseButton, kStartAppButton}) {
      EXPECT_TRUE(state.on_button_clicked(context, id)) << id;
    }
    EXPECT_EQ(state.phase, c.phase);
  }
}

TEST_F(DialogStateTest, CancelAsksTheJobToStopAndGreysTheButton) {
  start();
  EXPECT_FALSE(state.on_button_clicked(context, kCancelButton));  // the dialog stays

  EXPECT_TRUE(services.job->cancel_requested());
  // The message carries the button id 2, and a last argument of 0 disables that button.
  EXPECT_THAT(context.messages, ElementsAre(SentMessage{kTdmEnableButton, 2, 0}));
  EXPECT_THAT(context.pages, IsEmpty());
  EXPECT_EQ(state.phase, DialogPhase::Installing);

  // The page stays until the job reports, whatever it reports.
  state.on_timer(context);
  EXPECT_EQ(state.phase, DialogPhase::Installing);
  // Cancelling is only a request: a job that finishes all the same is shown as installed.
  store_job_outcome(*services.job, InstallOutcome::success());
  state.on_timer(context);
  EXPECT_EQ(state.phase, DialogPhase::Installed);
}

TEST_F(DialogStateTest, AnyOtherButtonWhileInstallingCloses) {
  start();
  // A click that is neither Cancel nor part of this page closes the dialog without asking the job
  // to stop.
  EXPECT_TRUE(state.on_button_clicked(context, kActionButton));
  EXPECT_FALSE(services.job->cancel_requested());
}

// ---- "Change folder…"

TEST_F(DialogStateTest, PickedFolderBecomesTheInstallFolder) {
  const struct {
    const char* picked;
    const char* install_folder;
    bool installation_present;
  } cases[] = {
      {"D:\\Games", "D:\\Games\\Quenwick", false},
      {"D:\\Games\\QUENWICK", "D:\\Games\\QUENWICK", false},
      {"D:\\Games\\quenwick", "D:\\Games\\quenwick", false},
      {"D:\\Games\\Quenwick2", "D:\\Games\\Quenwick2\\Quenwick", false},
      {"D:\\Games\\Quenwick.old", "D:\\Games\\Quenwick.old\\Quenwick", false},
      {"D:\\Old\\Chat", "D:\\Old\\Chat", true},  // holds quenwick.exe
      {"D:\\", "D:\\Quenwick", false},
      {"D:\\Apps\\Quenwick", "D:\\Apps\\Quenwick", true},  // the same folder again
  };
  for (const auto& c : cases) {
    FakeServices services;
    // The fake does not log questions about these folders, so the logs below list just the picker,
    // the running check and the version.
    services.installations = {"D:\\Old\\Chat", kFolder};
    services.version = "0.4.2";
    services.picked = c.picked;
    DialogState state(services);
    state.install_folder = kFolder;
    // Begins as true, so the rows that expect false show that the value was worked out anew for
    // the picked folder.
    state.installation_present = true;
    FakeContext context;

    EXPECT_FALSE(state.on_button_clicked(context, kChangeFolderButton));  // the dialog stays

    EXPECT_EQ(state.install_folder, c.install_folder) << c.picked;
    EXPECT_EQ(state.installation_present, c.installation_present) << c.picked;
    EXPECT_EQ(services.picker_owner, context.owner);
    ASSERT_EQ(context.pages.size(), 1u) << c.picked;
    // The renewed page describes the new folder, its installation asked about afresh.
    if (c.installation_present) {
      EXPECT_THAT(services.log,
                  ElementsAre("pick D:\\Apps\\Quenwick", std::string("running ") + c.install_folder,
                              std::string("version ") + c.install_folder))
          << c.picked;
      EXPECT_EQ(context.pages[0].main_instruction, "Update Quenwick to version 0.4.48");
    } else {
      EXPECT_THAT(services.log, ElementsAre("pick D:\\Apps\\Quenwick")) << c.picked;
      EXPECT_EQ(context.pages[0].main_instruction, "Install Quenwick 0.4.48");
    }
    // Must come after the log checks: building the page here asks the services again and adds to
    // the log.
    EXPECT_EQ(context.pages[0], build_confirm_page(state)) << c.picked;
    EXPECT_EQ(state.phase, DialogPhase::Confirming);
  }
}

TEST_F(DialogStateTest, RenewedConfirmPageKeepsTheCheckbox) {
  services.picked = "D:\\Games";
  // The renewed page is built from scratch, so its tick has to come from the state; the fixture's
  // default would be ticked.
  state.on_verification_clicked(false);
  state.on_button_clicked(context, kChangeFolderButton);
  ASSERT_EQ(context.pages.size(), 1u);
  EXPECT_FALSE(context.pages[0].verification_checked);
  EXPECT_FALSE(state.desktop_shortcut);
}

TEST_F(DialogStateTest, CancelledPickerChangesNothing) {
  state.installation_present = true;
  state.on_verification_clicked(false);
  // The fake's picked folder was never set, which stands for a cancelled picker. The log below
  // shows that the picker did open.
  EXPECT_FALSE(state.on_button_clicked(context, kChangeFolderButton));
  EXPECT_EQ(state.install_folder, kFolder);
  EXPECT_TRUE(state.installation_present);
  EXPECT_FALSE(state.desktop_shortcut);
  EXPECT_THAT(context.pages, IsEmpty());
  EXPECT_THAT(services.log, ElementsAre("pick D:\\Apps\\Quenwick"));
}

TEST(PickerOpeningFolderTest, NearestExistingFolderUpToTheRoot) {
  const struct {
    const char* current;
    std::vector<std::string> existing;
    std::optional<std::string> opening;
    std::vector<std::string> asked;
  } cases[] = {
      {"D:\\Apps\\Quenwick", {"D:\\Apps", "D:\\"}, "D:\\Apps", {"D:\\Apps\\Quenwick", "D:\\Apps"}},
      {"D:\\Apps\\Quenwick", {"D:\\Apps\\Quenwick"}, "D:\\Apps\\Quenwick", {"D:\\Apps\\Quenwick"}},
      {"D:\\Apps\\Quenwick\\", {"D:\\"}, "D:\\", {"D:\\Apps\\Quenwick\\", "D:\\Apps", "D:\\"}},
      {"D:\\Apps\\Quenwick", {}, std::nullopt, {"D:\\Apps\\Quenwick", "D:\\Apps", "D:\\"}},
      {"\\\\server\\share\\Quenwick",
       {"\\\\server\\share"},
       "\\\\server\\share",
       {"\\\\server\\share\\Quenwick", "\\\\server\\share"}},
      {"", {""}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Records each question, so the table can check the order and that nothing is asked after a
    // hit.
    const auto is_directory = [&](const std::string& folder) {
      asked.push_back(folder);
      return std::ranges::find(c.existing, folder) != c.existing.end();
    };
    EXPECT_EQ(picker_opening_folder(c.current, is_directory), c.opening) << c.current;
    EXPECT_EQ(asked, c.asked) << c.current;
  }
}

}  // namespace
}  // namespace quenwick
