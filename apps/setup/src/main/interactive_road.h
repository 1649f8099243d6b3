// The interactive road around the task dialog: the dialog state its pages start from, and what
// the run does once the dialog has closed (store the automatic-update preference, start the
// installed Quenwick, choose the exit code); and the error box of a run that cannot start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "main/start_up.h"
#include "ui/dialog_state.h"

namespace quenwick {

// Phase Confirming, no job, the start-up's folder, payload, installation-present flag and
// desktop-shortcut default, automatic updates off, and launching offered unless "--no-launch".
DialogState make_dialog_state(const StartUp& start_up, DialogServices& services);

// Starts `install_folder`\quenwick.exe without arguments, the folder as its working directory,
// and does not wait for it. A failure is ignored.
void start_installed_app(const std::string& install_folder);

using AppStarter = std::function<void(const std::string& install_folder)>;

// After the dialog has closed: when Quenwick was installed, stores the state's automatic-update
// preference and, when the closing button was "Start Quenwick", starts it from the state's
// install folder. The exit code: 1 when the installation failed or was cancelled, else 0.
int finish_interactive_road(const DialogState& state, std::int32_t closing_button,
                            const AppStarter& start_app = start_installed_app);

// The confirm page over `start_up`, the pages that follow it, and the exit code.
int run_interactive_road(const StartUp& start_up);

// The error box "Quenwick can't be installed" with the reason the start-up stopped.
void show_start_up_error(const StartUpStop& stop);

}  // namespace quenwick
