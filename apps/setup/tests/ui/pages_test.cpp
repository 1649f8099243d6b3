/*
 * Compares the confirm, progress, result and error pages with their expected texts, buttons and
 * icons. Each page is a plain PageSpec value built from a DialogState or from given texts, so no
 * dialog has to open. The confirm page also depends on the services' answers about the installed
 * version and the running app, which the tests set before they build it. The expected texts spell
 * out version 0.4.48 and the 24 MB download, so they must change when either does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_dialog.h"
#include "ui/confirm_page.h"
#include "ui/progress_pages.h"

namespace quenwick {
namespace {

using test_support::FakeServices;
using ::testing::ElementsAre;

constexpr char kFolder[] = "D:\\Apps\\Quenwick";
// Written as UTF-8 bytes, so the expected text does not depend on the encoding of the source.
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026

// Also keeps the commas of a braced PageButton out of the test macros, which would take them as
// separators between arguments.
PageButton button(std::int32_t id, const std::string& text) {
  return PageButton{id, text};
}

// By default an installation is present, no version is recorded and the app is not running, so a
// test that changes nothing gets the update page.
struct PagesTest : ::testing::Test {
  PagesTest() {
    state.install_folder = kFolder;
    state.installation_present = true;
    state.desktop_shortcut = true;
  }
  FakeServices services;
  DialogState state{services};
};

// The heading and the action button follow the kind of installation. The recorded version is shown
// just as it was read: " 0.5 " keeps its blanks in the sentence, although they do not count in the
// comparison that makes it newer. The note about the open app is a last paragraph of its own, and
// only with an installation present.
TEST_F(PagesTest, TextsBySituation) {
  const struct {
    bool installation_present;
    std::optional<std::string> recorded;
    bool running;
    const char* main_instruction;
    const char* content;
    const char* action;
  } cases[] = {
      // A fresh installation asks nothing: neither the recorded version nor the running app shows.
      {false, "0.4.2", true, "Install Quenwick 0.4.48",
       "Quenwick is installed for your Windows account only, so no administrator rights are "
       "needed. Setup downloads 24 MB.\n\nFolder: D:\\Apps\\Quenwick",
       "Install"},
      {true, std::nullopt, false, "Update Quenwick to version 0.4.48",
       "Quenwick is already installed here. Your settings and login are kept.\n\n"
       "Folder: D:\\Apps\\Quenwick",
       "Update"},
      {true, "0.4.2", true, "Update Quenwick to version 0.4.48",
       "Version 0.4.2 is installed here. Your settings and login are kept.\n\n"
       "Folder: D:\\Apps\\Quenwick\n\nQuenwick is open: it is closed first.",
       "Update"},
      {true, "0.4.48-beta", false, "Update Quenwick to version 0.4.48",
       "Version 0.4.48-beta is installed here. Your settings and login are kept.\n\n"
       "Folder: D:\\Apps\\Quenwick",
       "Update"},
      {true, "0.5.0", false, "Go back to Quenwick 0.4.48?",
       "A newer version, 0.5.0, is installed here. This setup replaces it with the older 0.4.48. "
       "Your settings and login are kept.\n\nFolder: D:\\Apps\\Quenwick",
       "Replace"},
      {true, " 0.5 ", true, "Go back to Quenwick 0.4.48?",
       "A newer version,  0.5 , is installed here. This setup replaces it with the older 0.4.48. "
       "Your settings and login are kept.\n\nFolder: D:\\Apps\\Quenwick\n\n"
       "Quenwick is open: it is closed first.",
       "Replace"},
      {true, "0.4.48.0", false, "Reinstall Quenwick 0.4.48",
       "This version is already installed here; its files are replaced. Your settings and login "
       "are kept.\n\nFolder: D:\\Apps\\Quenwick",
       "Reinstall"},
  };
  for (const auto& c : cases) {
    // All three inputs are set anew in every row, because the rows share one fixture.
    state.installation_present = c.installation_present;
    services.version = c.recorded;
    services.running = c.running;
    const PageSpec page = build_confirm_page(state);
    EXPECT_EQ(page.main_instruction, c.main_instruction);
    EXPECT_EQ(page.content, c.content);
    // Stops the test before the first button is read from an empty list.
    ASSERT_FALSE(page.buttons.empty());
    EXPECT_EQ(page.buttons[0], button(kActionButton, c.action));
  }
}

TEST_F(PagesTest, ButtonsCheckboxAndIcon) {
  // Both values are tried, so a page that ignored the state and always showed a tick would fail.
  for (const bool desktop : {true, false}) {
    state.desktop_shortcut = desktop;
    const PageSpec page = build_confirm_page(state);
    EXPECT_EQ(page.icon, PageIcon::AppIcon);
    EXPECT_THAT(page.buttons,
                ElementsAre(button(kActionButton, "Update"),
                            button(kChangeFolderButton, std::string("Change folder") + kEllipsis),
                            button(kCancelButton, "Cancel")));
    EXPECT_EQ(page.verification_text, "Add a desktop shortcut");
    EXPECT_EQ(page.verification_checked, desktop);
    EXPECT_FALSE(page.progress_bar);
  }
}

TEST_F(PagesTest, FolderShownAsStored) {
  state.installation_present = false;
  // Mixed and doubled slashes, a trailing backslash and non-ASCII letters must all reach the page
  // unchanged.
  state.install_folder = "d:/Odd//Place\\ \xC3\xA9t\xC3\xA9\\";
  // The folder line ends the text here, since the app is not running and no note follows it.
  EXPECT_THAT(build_confirm_page(state).content,
              ::testing::EndsWith("\n\nFolder: d:/Odd//Place\\ \xC3\xA9t\xC3\xA9\\"));
}

// Any remainder counts as a whole unit of 1,048,576 bytes: 24,553,884 bytes are 23 units and a
// rest, so 24. The largest input guards against overflow: adding 1,048,575 before the division
// would wrap around and give 0 instead of 17592186044416.
TEST(DownloadMegabytesTest, RoundedUpToWholeMebibytes) {
  const struct {
    std::uint64_t bytes;
    std::uint64_t megabytes;
  } cases[] = {{0, 0},         {1, 1},           {1'048'576, 1},
               {1'048'577, 2}, {24'553'884, 24}, {18446744073709551615u, 17592186044416}};
  for (const auto& c : cases) EXPECT_EQ(download_megabytes(c.bytes), c.megabytes) << c.bytes;
}

TEST_F(PagesTest, SizeSentenceFromThePayload) {
  // Only the text for a fresh installation names the download size.
  state.installation_present = false;
  // One byte over a full unit, so the page must say 2 MB; the line break in the expected text
  // shows that the sentence ends its paragraph.
  state.payload.expected_size = 1'048'577;
  EXPECT_THAT(build_confirm_page(state).content, ::testing::HasSubstr(" Setup downloads 2 MB.\n"));
}

TEST_F(PagesTest, ProgressPageSaysInstallingOrUpdating) {
  // The same job is called an update or an installation depending only on whether one was present
  // before; the text below stays the same.
  for (const bool present : {false, true}) {
    state.installation_present = present;
    const PageSpec page = build_progress_page(state);
    EXPECT_EQ(page.icon, PageIcon::AppIcon);
    EXPECT_EQ(page.main_instruction,
              std::string(present ? "Updating Quenwick" : "Installing Quenwick") + kEllipsis);
    EXPECT_EQ(page.content, "Downloading and installing verified files to D:\\Apps\\Quenwick");
    EXPECT_THAT(page.buttons, ElementsAre(button(kCancelButton, "Cancel")));
    // The checkbox belongs to the confirm page, where the choice is still open.
    EXPECT_FALSE(page.verification_text);
    EXPECT_TRUE(page.progress_bar);
  }
}

// On success the desktop choice decides the sentence, and the offer to launch decides the buttons:
// Start Quenwick with Close, or Finish alone. After a cancellation or failure neither has an
// effect, as the rows with both set to true show, and the heading says installed or updated
// according to what was there before.
TEST_F(PagesTest, ResultPages) {
  const InstallOutcome failure = InstallOutcome::failed("Couldn't download Quenwick (timed out).");
  const struct {
    InstallOutcome outcome;
    bool present;
    bool desktop;
    bool launch;
    PageIcon icon;
    const char* main_instruction;
    const char* content;
    std::vector<PageButton> buttons;
  } cases[] = {
      {InstallOutcome::success(),
       false,
       true,
       true,
       PageIcon::AppIcon,
       "Quenwick 0.4.48 is installed",
       "You'll find it in the Start menu and on your desktop.",
       {button(kStartAppButton, "Start Quenwick"), button(kFinishButton, "Close")}},
      {InstallOutcome::success(),
       true,
       false,
       false,
       PageIcon::AppIcon,
       "Quenwick 0.4.48 is installed",
       "You'll find it in the Start menu.",
       {button(kFinishButton, "Finish")}},
      {InstallOutcome::cancelled(),
       false,
       true,
       true,
       PageIcon::InformationIcon,
       "Quenwick wasn't installed",
       "Setup was cancelled. Nothing was installed.",
       {button(kResultCloseButton, "Close")}},
      {InstallOutcome::cancelled(),
       true,
       true,
       true,
       PageIcon::InformationIcon,
       "Quenwick wasn't updated",
       "Setup was cancelled. The installed version is unchanged.",
       {button(kResultCloseButton, "Close")}},
      {failure,
       false,
       true,
       true,
       PageIcon::ErrorIcon,
       "Quenwick wasn't installed",
       "Couldn't download Quenwick (timed out).",
       {button(kResultCloseButton, "Close")}},
      {failure,
       true,
       true,
       false,
       PageIcon::ErrorIcon,
       "Quenwick wasn't updated",
       "Couldn't download Quenwick (timed out).",
       {button(kResultCloseButton, "Close")}},
  };
  for (const auto& c : cases) {
    state.installation_present = c.present;
    state.desktop_shortcut = c.desktop;
    // Set in every row, as the fixture leaves it at its default.
    state.launch_offered = c.launch;
    const PageSpec page = build_result_page(state, c.outcome);
    EXPECT_EQ(page.icon, c.icon) << c.main_instruction;
    EXPECT_EQ(page.main_instruction, c.main_instruction);
    EXPECT_EQ(page.content, c.content);
    // Compares the whole list, so both the order and the ids of the buttons count.
    EXPECT_EQ(page.buttons, c.buttons) << c.main_instruction;
    EXPECT_FALSE(page.verification_text);
    EXPECT_FALSE(page.progress_bar);
  }
}

// This page is built from its two texts alone, without a state, so it can report that setup cannot
// begin at all.
TEST(ErrorBoxPageTest, ErrorIconAndOneCloseButton) {
  const PageSpec page =
      error_box_page("Quenwick can't be installed", "Invalid Quenwick download URL.");
  EXPECT_EQ(page.icon, PageIcon::ErrorIcon);
  EXPECT_EQ(page.main_instruction, "Quenwick can't be installed");
  EXPECT_EQ(page.content, "Invalid Quenwick download URL.");
  EXPECT_THAT(page.buttons, ElementsAre(button(kErrorCloseButton, "Close")));
  EXPECT_FALSE(page.verification_text);
  EXPECT_FALSE(page.progress_bar);
}

}  // namespace
}  // namespace quenwick
