// Owners for the Windows resources the setup acquires: kernel handles, find handles, registry
// keys, modules, and buffers from CoTaskMemAlloc or LocalAlloc.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "base/unique.h"

namespace quenwick {

// CreateFileW reports failure as INVALID_HANDLE_VALUE, most other calls as null: both are empty.
struct HandleTraits {
  using Type = HANDLE;
  static Type invalid() noexcept { return nullptr; }
  static bool valid(Type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Type h) noexcept { (void)CloseHandle(h); }
};
using UniqueHandle = Unique<HandleTraits>;

// FindFirstFileW reports failure as INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool valid(Type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Type h) noexcept { (void)FindClose(h); }
};
using UniqueFindHandle = Unique<FindHandleTraits>;

using UniqueKey = Unique<CloseWith<HKEY, &RegCloseKey>>;
using UniqueModule = Unique<CloseWith<HMODULE, &FreeLibrary>>;
using UniqueCoTaskString = Unique<CloseWith<wchar_t*, &CoTaskMemFree>>;
using UniqueLocalString = Unique<CloseWith<wchar_t*, &LocalFree>>;

}  // namespace quenwick
