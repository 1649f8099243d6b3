// Private places for one test, so that test programs running at the same time in one Wine
// prefix never meet: a registry key that the process sees as HKEY_CURRENT_USER, and a folder
// under the temporary folder. Both are removed when the owner goes out of scope.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/win_handles.h"

namespace quenwick::test_support {

// A name no other test process or earlier scratch of this process uses.
inline std::wstring unique_scratch_name(const wchar_t* prefix) {
  static std::atomic<unsigned> counter{0};
  return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

// HKEY_CURRENT_USER redirected (RegOverridePredefKey) to a fresh key under the real one. The
// override is removed before the key is deleted.
class ScratchUserRegistry {
 public:
  static constexpr wchar_t kParent[] = L"Software\\QuenwickTests";

  ScratchUserRegistry() : path_(std::wstring(kParent) + L"\\" + unique_scratch_name(L"hkcu-")) {
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS, nullptr, root_.put(), nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, root_.get());
  }
  ~ScratchUserRegistry() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    root_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, kParent);  // only once no other test's key is left in it
  }
  ScratchUserRegistry(const ScratchUserRegistry&) = delete;
  ScratchUserRegistry& operator=(const ScratchUserRegistry&) = delete;

  bool ok() const { return static_cast<bool>(root_); }
  HKEY root() const { return root_.get(); }

 private:
  std::wstring path_;
  UniqueKey root_;
};

// The whole file, or absent when it cannot be opened.
inline std::optional<std::string> read_file(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  std::string data;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    data.append(buffer, read);
  }
  return data;
}

inline bool write_file(const std::wstring& path, std::string_view data) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file &&
         WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
         written == data.size();
}

inline bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Sets a REG_SZ value under HKEY_CURRENT_USER (the scratch key while one is active).
inline bool set_user_string(const wchar_t* key_path, const wchar_t* name,
                            const std::wstring& text) {
  UniqueKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Points one of the user's shell folders ("Desktop", "Programs", ...) somewhere else; the shell
// reads the change at once.
inline bool redirect_shell_folder(const wchar_t* name, const std::wstring& folder) {
  return set_user_string(
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", name, folder);
}

// Deletes a folder and everything in it; ignores what cannot be deleted.
inline void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  if (const UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry)); find) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find.get(), &entry));
  }
  RemoveDirectoryW(folder.c_str());
}

// A new, empty folder under the temporary folder (no trailing backslash).
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, length) + unique_scratch_name(L"quenwick-test-");
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { remove_tree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

}  // namespace quenwick::test_support
