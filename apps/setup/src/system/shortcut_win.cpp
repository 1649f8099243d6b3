#include "system/shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cwchar>

#include "base/changes.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unique.h"
#include "system/windows_error.h"

namespace quenwick {
namespace {

std::unexpected<std::string> failure(HRESULT code) {
  return std::unexpected(windows_error_text(code));
}

}  // namespace

std::expected<Undo, std::string> create_shortcut(const std::string& shortcut_path,
                                                 const std::string& target_path) {
  using Microsoft::WRL::ComPtr;
  const std::wstring target = to_wide(target_path);

  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.GetAddressOf()));
  if (FAILED(hr)) return failure(hr);
  // A success without an object is still no shell link; S_OK would read as no error at all.
  if (!link) return failure(E_POINTER);

  if (hr = link->SetPath(target.c_str()); FAILED(hr)) return failure(hr);
  if (const std::optional<std::string> parent = parent_folder(target_path)) {
    if (hr = link->SetWorkingDirectory(to_wide(*parent).c_str()); FAILED(hr)) return failure(hr);
  }
  if (hr = link->SetDescription(to_wide(kShortcutDescription).c_str()); FAILED(hr)) {
    return failure(hr);
  }
  if (hr = link->SetIconLocation(target.c_str(), 0); FAILED(hr)) return failure(hr);

  ComPtr<IPersistFile> file;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()));
  if (FAILED(hr)) return failure(hr);
  if (!file) return failure(E_POINTER);
  std::expected<Undo, HRESULT> saved = save_shortcut(*file.Get(), to_wide(shortcut_path));
  if (!saved) return failure(saved.error());
  return std::move(*saved);
}

std::optional<std::string> shortcut_target(const std::string& shortcut_path) {
  using Microsoft::WRL::ComPtr;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.GetAddressOf()))) ||
      !link ||
      FAILED(
          link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()))) ||
      !file || FAILED(file->Load(to_wide(shortcut_path).c_str(), STGM_READ))) {
    discard_error_info();
    return std::nullopt;
  }
  // GetPath would hand back an ANSI copy of a name outside the ANSI code page.
  PIDLIST_ABSOLUTE items = nullptr;
  if (FAILED(link->GetIDList(&items)) || !items) {
    discard_error_info();
    // A link whose target the shell could not parse into items (a path with a device prefix
    // such as \\?\ in front of its drive) holds the path only as text.
    std::wstring raw(32768, L'\0');
    if (FAILED(link->GetPath(raw.data(), static_cast<int>(raw.size()), nullptr, SLGP_RAWPATH))) {
      discard_error_info();
      return std::nullopt;
    }
    raw.resize(wcslen(raw.c_str()));
    if (raw.empty()) return std::nullopt;
    return to_utf8(raw);
  }
  const Unique<CloseWith<PIDLIST_ABSOLUTE, &CoTaskMemFree>> owned(items);
  std::wstring path(32768, L'\0');
  if (!SHGetPathFromIDListEx(owned.get(), path.data(), static_cast<DWORD>(path.size()),
                             GPFIDL_DEFAULT)) {
    return std::nullopt;
  }
  path.resize(wcslen(path.c_str()));
  if (path.empty()) return std::nullopt;
  return to_utf8(path);
}

}  // namespace quenwick
