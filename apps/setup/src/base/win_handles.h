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
  static Type invalid() { return nullptr; }
  static bool valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Type h) { CloseHandle(h); }
};
using UniqueHandle = Unique<HandleTraits>;

struct FindHandleTraits {
  using Type = HANDLE;
  static Type invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Type h) { FindClose(h); }
};
using UniqueFindHandle = Unique<FindHandleTraits>;

struct RegKeyTraits {
  using Type = HKEY;
  static Type invalid() { return nullptr; }
  static bool valid(Type k) { return k != nullptr; }
  static void close(Type k) { RegCloseKey(k); }
};
using UniqueKey = Unique<RegKeyTraits>;

struct ModuleTraits {
  using Type = HMODULE;
  static Type invalid() { return nullptr; }
  static bool valid(Type m) { return m != nullptr; }
  static void close(Type m) { FreeLibrary(m); }
};
using UniqueModule = Unique<ModuleTraits>;

template <class T>
struct CoTaskMemTraits {
  using Type = T*;
  static Type invalid() { return nullptr; }
  static bool valid(Type p) { return p != nullptr; }
  static void close(Type p) { CoTaskMemFree(p); }
};
using UniqueCoTaskString = Unique<CoTaskMemTraits<wchar_t>>;

template <class T>
struct LocalMemTraits {
  using Type = T*;
  static Type invalid() { return nullptr; }
  static bool valid(Type p) { return p != nullptr; }
  static void close(Type p) { LocalFree(p); }
};
using UniqueLocalString = Unique<LocalMemTraits<wchar_t>>;

}  // namespace quenwick
