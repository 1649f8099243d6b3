#include "ui/folder_picker.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "base/file_system.h"
#include "base/product.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "system/windows_error.h"
#include "ui/folder_change.h"

namespace quenwick {
namespace {

using Microsoft::WRL::ComPtr;

// A failed step of the picker ends it as if the user had cancelled.
std::nullopt_t cancelled() {
  discard_error_info();
  return std::nullopt;
}

// Where the picker opens; left to the system when the folder cannot be set.
void set_opening_folder(IFileOpenDialog& dialog, const std::string& current_folder) {
  const std::optional<std::string> folder = picker_opening_folder(current_folder, is_directory);
  if (!folder) return;
  ComPtr<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(to_wide(*folder).c_str(), nullptr, IID_IShellItem,
                                         reinterpret_cast<void**>(item.GetAddressOf()))) ||
      !item || FAILED(dialog.SetFolder(item.Get()))) {
    discard_error_info();
  }
}

}  // namespace

std::optional<std::string> pick_folder(HWND owner, const std::string& current_folder) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.GetAddressOf()))) ||
      !dialog) {
    return cancelled();
  }

  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM))) {
    return cancelled();
  }
  const std::wstring title =
      to_wide(fill_template("Where should {} be installed?", {kProductName}));
  if (FAILED(dialog->SetTitle(title.c_str()))) discard_error_info();
  set_opening_folder(*dialog.Get(), current_folder);

  // Modal to the task dialog, which stays disabled until the picker closes.
  if (FAILED(dialog->Show(owner))) return cancelled();
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.GetAddressOf())) || !item) return cancelled();
  UniqueCoTaskString path;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path) return cancelled();
  return to_utf8_strict(path.get());
}

}  // namespace quenwick
