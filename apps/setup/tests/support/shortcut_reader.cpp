// Prints the fields of shell links (.lnk files) as the shell reads them back, for the
// whole-program tests and the demo:
//
//   shortcut_reader FILE...
//
// For each file, one "key=value" a line (UTF-8): file, then either error=<HRESULT> or target,
// working_directory, description, icon, icon_index, arguments, hotkey, show_command; then an
// empty line. Exit code 1 when any file could not be read.
#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>

#include "base/text.h"

namespace {

using Microsoft::WRL::ComPtr;

void field(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
}

bool print_shortcut(const wchar_t* file) {
  field("file", quenwick::to_utf8(file));
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> persist;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(link.GetAddressOf()));
  if (SUCCEEDED(hr)) hr = link.As(&persist);
  if (SUCCEEDED(hr)) hr = persist->Load(file, STGM_READ);
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    field("error", code);
    return false;
  }
  wchar_t text[32768];
  text[0] = 0;
  link->GetPath(text, 32768, nullptr, SLGP_RAWPATH);
  field("target", quenwick::to_utf8(text));
  text[0] = 0;
  link->GetWorkingDirectory(text, 32768);
  field("working_directory", quenwick::to_utf8(text));
  text[0] = 0;
  link->GetDescription(text, 32768);
  field("description", quenwick::to_utf8(text));
  int icon_index = -1;
  text[0] = 0;
  link->GetIconLocation(text, 32768, &icon_index);
  field("icon", quenwick::to_utf8(text));
  field("icon_index", std::to_string(icon_index));
  text[0] = 0;
  link->GetArguments(text, 32768);
  field("arguments", quenwick::to_utf8(text));
  WORD hotkey = 0;
  link->GetHotkey(&hotkey);
  field("hotkey", std::to_string(hotkey));
  int show = 0;
  link->GetShowCmd(&show);
  field("show_command", std::to_string(show));
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  bool all = true;
  for (int i = 1; i < argc; ++i) {
    all = print_shortcut(argv[i]) && all;
    std::printf("\n");
  }
  std::fflush(stdout);
  return all ? 0 : 1;
}
