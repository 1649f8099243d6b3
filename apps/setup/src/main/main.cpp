// The setup's entry point: the road of one run, from process start to the exit code.
#include <windows.h>

#include "lib/command_line.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name: only System32 is searched from here on, so a DLL
  // planted beside the setup (a Downloads folder) is never picked up.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  const quenwick::InstallOptions options = quenwick::parse_command_line();
  (void)options;
  return 0;
}
