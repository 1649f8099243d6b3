/*
 * Carries an interactive run from the settled start-up values to an exit code. The start-up is
 * copied into a dialog state, the dialog runs over that state, and the phase it holds afterwards
 * decides what follows. Only an installed phase stores the update preference and may start the
 * program.
 */
#include "main/interactive_road.h"

#include <windows.h>

#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "main/system_services.h"
#include "system/registry.h"
#include "ui/confirm_page.h"
#include "ui/task_dialog.h"

namespace quenwick {

DialogState make_dialog_state(const StartUp& start_up, DialogServices& services) {
  DialogState state(services);
  state.phase = DialogPhase::Confirming;
  state.install_folder = start_up.install_folder;
  state.payload = start_up.payload;
  state.installation_present = start_up.installation_present;
  state.desktop_shortcut = start_up.desktop_shortcut;
  state.automatic_updates = false;
  state.launch_offered = !start_up.options.no_launch;
  return state;
}

void start_installed_app(const std::string& install_folder) {
  const std::wstring program = to_wide(join_path(install_folder, kProgramFileName));
  // Quoted so that a folder with spaces stays one argument, and held in a non-const string because
  // CreateProcessW may write to this buffer.
  std::wstring command_line = L"\"" + program + L"\"";
  const std::wstring working_folder = to_wide(install_folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      working_folder.c_str(), &startup, &process)) {
    return;
  }
  // Not waited for: both handles go at once.
  const UniqueHandle process_handle(process.hProcess);
  // Closing the handles does not end the started program.
  const UniqueHandle thread_handle(process.hThread);
}

int finish_interactive_road(const DialogState& state, std::int32_t closing_button,
                            const AppStarter& start_app) {
  switch (state.phase) {
    case DialogPhase::Installed:
      // A preference that cannot be stored does not undo the installation the user saw succeed.
      (void)save_auto_update(state.automatic_updates);
      if (closing_button == kStartAppButton) start_app(state.install_folder);
      return 0;
    case DialogPhase::NotInstalled:
      return kExitNotInstalled;
    // A dialog closed with the state still in either of these phases counts as no failure, so the
    // exit code is 0.
    case DialogPhase::Confirming:
    case DialogPhase::Installing:
      return 0;
  }
  return 0;
}

int run_interactive_road(const StartUp& start_up) {
  // Declared before the state, which is built on a reference to it, so it is destroyed after the
  // state.
  SystemDialogServices services;
  DialogState state = make_dialog_state(start_up, services);
  const DialogResult result = run_dialog(build_confirm_page(state), state);
  return finish_interactive_road(state, result.button);
}

void show_start_up_error(const StartUpStop& stop) {
  // Its only button closes it: which one was pressed tells nothing.
  (void)show_error_box(fill_template(kCantBeInstalledInstruction, {kProductName}), stop.message);
}

}  // namespace quenwick
