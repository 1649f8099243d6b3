// A small task dialog with known contents, on which the UI test harness (dialog_reader and
// ui_driver.py) proves itself independently of the setup's own pages. Window title
// "Quenwick Setup", like the setup's.
//
//   First page   "Sample page" / "First paragraph.\n\nSecond paragraph." (or the picked folder),
//                buttons 100 "Go on", 101 "Pick folder…", 2 "Cancel", checkbox "Tick me"
//                (checked), Esc cancels. 101 opens the shell's folder picker titled
//                "Pick a sample folder"; a picked folder rebuilds this page with
//                "Picked: <folder>" as its content.
//   100          the progress page "Working" with a bar at 250 of 0..1000 and 2 "Cancel";
//                Cancel greys itself out and the next timer tick moves to the last page.
//   Last page    "Stopped" / "The sample was cancelled.", one button 103 "Close".
//
// On exit it prints "button=<id> checked=<0|1> pages=<names>" (UTF-8) on stdout.
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <string>

#include "base/text.h"
#include "base/win_handles.h"

namespace {

using Microsoft::WRL::ComPtr;

struct State {
  std::wstring picked;
  bool checked = true;
  bool cancel_pressed = false;
  std::wstring page = L"first";
  std::wstring pages = L"first";
};

HRESULT CALLBACK callback(HWND window, UINT notification, WPARAM wparam, LPARAM,
                          LONG_PTR data) noexcept;

const TASKDIALOG_BUTTON kFirstButtons[] = {
    {100, L"Go on"}, {101, L"Pick folder\u2026"}, {IDCANCEL, L"Cancel"}};
const TASKDIALOG_BUTTON kProgressButtons[] = {{IDCANCEL, L"Cancel"}};
const TASKDIALOG_BUTTON kLastButtons[] = {{103, L"Close"}};

struct Page {
  TASKDIALOGCONFIG config = {};
  std::wstring content;
};

void fill_common(TASKDIALOGCONFIG& config, State& state) {
  config.cbSize = sizeof config;
  config.pszWindowTitle = L"Quenwick Setup";
  config.pfCallback = callback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);
  config.dwFlags = TDF_CALLBACK_TIMER;
  config.pszMainIcon = TD_INFORMATION_ICON;
}

// Configurations must outlive their pages; the sample keeps one of each kind for the whole run.
Page g_first, g_progress, g_last;

TASKDIALOGCONFIG* first_page(State& state) {
  fill_common(g_first.config, state);
  g_first.content =
      state.picked.empty() ? L"First paragraph.\n\nSecond paragraph." : L"Picked: " + state.picked;
  g_first.config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
  if (state.checked) g_first.config.dwFlags |= TDF_VERIFICATION_FLAG_CHECKED;
  g_first.config.pszMainInstruction = L"Sample page";
  g_first.config.pszContent = g_first.content.c_str();
  g_first.config.cButtons = 3;
  g_first.config.pButtons = kFirstButtons;
  g_first.config.nDefaultButton = 100;
  g_first.config.pszVerificationText = L"Tick me";
  return &g_first.config;
}

TASKDIALOGCONFIG* progress_page(State& state) {
  fill_common(g_progress.config, state);
  g_progress.config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION | TDF_SHOW_PROGRESS_BAR;
  g_progress.config.pszMainInstruction = L"Working";
  g_progress.config.pszContent = L"The bar stands at a quarter.";
  g_progress.config.cButtons = 1;
  g_progress.config.pButtons = kProgressButtons;
  g_progress.config.nDefaultButton = IDCANCEL;
  return &g_progress.config;
}

TASKDIALOGCONFIG* last_page(State& state) {
  fill_common(g_last.config, state);
  g_last.config.pszMainInstruction = L"Stopped";
  g_last.config.pszContent = L"The sample was cancelled.";
  g_last.config.cButtons = 1;
  g_last.config.pButtons = kLastButtons;
  g_last.config.nDefaultButton = 103;
  return &g_last.config;
}

void navigate(HWND window, State& state, const wchar_t* name, TASKDIALOGCONFIG* config) {
  state.page = name;
  state.pages += L",";
  state.pages += name;
  SendMessageW(window, TDM_NAVIGATE_PAGE, 0, reinterpret_cast<LPARAM>(config));
}

std::wstring pick_folder(HWND owner) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(dialog.GetAddressOf())))) {
    return {};
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(L"Pick a sample folder");
  ComPtr<IShellItem> item;
  if (FAILED(dialog->Show(owner)) || FAILED(dialog->GetResult(item.GetAddressOf()))) return {};
  quenwick::UniqueCoTaskString path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path) return {};
  return path.get();
}

HRESULT CALLBACK callback(HWND window, UINT notification, WPARAM wparam, LPARAM,
                          LONG_PTR data) noexcept {
  State& state = *reinterpret_cast<State*>(data);
  switch (notification) {
    case TDN_VERIFICATION_CLICKED:
      state.checked = wparam != 0;
      return S_OK;
    case TDN_BUTTON_CLICKED:
      if (state.page == L"first" && wparam == 100) {
        navigate(window, state, L"progress", progress_page(state));
        return S_FALSE;
      }
      if (state.page == L"first" && wparam == 101) {
        const std::wstring picked = pick_folder(window);
        if (!picked.empty()) {
          state.picked = picked;
          navigate(window, state, L"first", first_page(state));
        }
        return S_FALSE;
      }
      if (state.page == L"progress" && wparam == IDCANCEL) {
        state.cancel_pressed = true;
        SendMessageW(window, TDM_ENABLE_BUTTON, IDCANCEL, FALSE);
        return S_FALSE;
      }
      return S_OK;
    case TDN_TIMER:
      if (state.page == L"progress") {
        SendMessageW(window, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, 1000));
        SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, 250, 0);
        if (state.cancel_pressed) navigate(window, state, L"last", last_page(state));
      }
      return S_OK;
    default:
      return S_OK;
  }
}

}  // namespace

int wmain() {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  State state;
  int button = 0;
  BOOL checked = FALSE;
  const HRESULT hr = TaskDialogIndirect(first_page(state), &button, nullptr, &checked);
  const std::string line = "button=" + std::to_string(SUCCEEDED(hr) ? button : -1) +
                           " checked=" + (state.checked ? "1" : "0") +
                           " pages=" + quenwick::to_utf8(state.pages) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return SUCCEEDED(hr) ? 0 : 1;
}
