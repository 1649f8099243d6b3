/*
 * Builds the confirm page as plain data. build_confirm_page classifies the install folder through
 * the services, and confirm_page combines that situation with the dialog state, taking the
 * situation's texts from wording_for. The button IDs set here are the ones DialogState tests while
 * its phase is Confirming, so page and handler must agree on them.
 */
#include "ui/confirm_page.h"

#include <string>

#include "base/product.h"
#include "base/text.h"

namespace quenwick {
namespace {

constexpr char kKeptNote[] = "Your settings and login are kept.";
// The blank line belongs to the note, so leaving the note out leaves no gap after the folder
// sentence.
constexpr char kRunningNote[] = "\n\nQuenwick is open: it is closed first.";

// The action points at a string literal and so needs no owner. The first paragraph stays empty for
// a fresh installation, whose text confirm_page writes itself.
struct Wording {
  std::string main_instruction;
  std::string first_paragraph;
  const char* action;
};

Wording wording_for(const InstallSituation& situation) {
  // Filled only for UpdateOlderVersion and ReplaceNewerVersion, the two cases below that show it.
  const std::string recorded = situation.installed_version.value_or("");
  switch (situation.kind) {
    case InstallKind::FreshInstall:
      return {fill_template("Install {} {}", {kProductName, kVersion}), {}, "Install"};
    case InstallKind::UpdateNoRecordedVersion:
      return {fill_template("Update {} to version {}", {kProductName, kVersion}),
              fill_template("{} is already installed here. {}", {kProductName, kKeptNote}),
              "Update"};
    case InstallKind::UpdateOlderVersion:
      return {fill_template("Update {} to version {}", {kProductName, kVersion}),
              fill_template("Version {} is installed here. {}", {recorded, kKeptNote}), "Update"};
    case InstallKind::ReplaceNewerVersion:
      return {fill_template("Go back to {} {}?", {kProductName, kVersion}),
              fill_template("A newer version, {}, is installed here. This setup replaces it with "
                            "the older {}. {}",
                            {recorded, kVersion, kKeptNote}),
              "Replace"};
    case InstallKind::ReinstallSameVersion:
      return {fill_template("Reinstall {} {}", {kProductName, kVersion}),
              fill_template("This version is already installed here; its files are replaced. {}",
                            {kKeptNote}),
              "Reinstall"};
  }
  return {};
}

}  // namespace

std::uint64_t download_megabytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMebibyte = 1'048'576;
  // Rounding up by the remainder cannot overflow, whereas adding kMebibyte - 1 before dividing
  // could wrap near the 64-bit limit. Exactly 2,097,152 bytes give 2 + 0 = 2, and 0 bytes give 0.
  return bytes / kMebibyte + (bytes % kMebibyte != 0 ? 1 : 0);
}

PageSpec confirm_page(const DialogState& state, const InstallSituation& situation) {
  const std::string folder_sentence = fill_template("Folder: {}", {state.install_folder});
  Wording wording = wording_for(situation);

  std::string content;
  if (situation.kind == InstallKind::FreshInstall) {
    // The download size is shown only for a fresh installation; the other kinds describe what is
    // already in the folder.
    const std::string size_sentence =
        fill_template("Setup downloads {} MB.",
                      {std::to_string(download_megabytes(state.payload.expected_size))});
    content = fill_template(
        "{} is installed for your Windows account only, so no administrator rights are needed. "
        "{}\n\n{}",
        {kProductName, size_sentence, folder_sentence});
  } else {
    content = fill_template("{}\n\n{}{}", {wording.first_paragraph, folder_sentence,
                                           situation.app_running ? kRunningNote : ""});
  }

  // Only the two strings are moved from; wording.action is still read below.
  PageSpec page(PageIcon::AppIcon, std::move(wording.main_instruction), std::move(content));
  // The action button goes first because the first button is the default. The Cancel ID also lets
  // Esc and the close box leave the page.
  page.with_button(kActionButton, wording.action)
      .with_button(kChangeFolderButton, "Change folder\u2026")
      .with_button(kCancelButton, "Cancel");
  page.verification_text = kDesktopShortcutCheckbox;
  // Taken from the state, so a tick the user has set survives the rebuild after a folder change.
  page.verification_checked = state.desktop_shortcut;
  return page;
}

// The state's installation_present must already belong to its install_folder: when it is false,
// the classification asks nothing and reports a fresh installation.
PageSpec build_confirm_page(const DialogState& state) {
  return confirm_page(
      state, classify_install(state.install_folder, state.installation_present, state.services()));
}

}  // namespace quenwick
