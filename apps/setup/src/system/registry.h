// The setup's registry state under HKEY_CURRENT_USER: the uninstall entry that lists Quenwick
// under Installed apps (written at install, read back to find an installation and its version),
// the automatic-update preference, and the folder identity test used to match an installation.
// Every operation opens and closes its own keys.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/changes.h"
#include "base/undo.h"
#include "base/win_handles.h"
#include "system/windows_error.h"

namespace quenwick {

inline constexpr char kUninstallKeyPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quenwick";
inline constexpr char kSettingsKeyPath[] = "Software\\Quenwick";

// One REG_SZ value of up to 1023 UTF-16 units under HKCU, read into a 2048-byte buffer. Absent
// when the key or value is missing, of another type, too long, or empty.
std::optional<std::string> read_user_registry_string(std::string_view sub_key,
                                                     std::string_view value_name);

// DisplayVersion of the uninstall entry when its InstallLocation is `folder` (same_folder).
std::optional<std::string> installed_version_at(const std::string& folder);

// The text two folder paths are compared by: made absolute (GetFullPathNameW, except for a path
// with the \\?\ prefix), trailing slashes and backslashes removed, lower-cased with the full
// Unicode mapping. Links, junctions and short names are not resolved.
std::string folder_compare_key(std::string_view path);

bool same_folder(std::string_view a, std::string_view b);

// One value as handed to the registry: REG_SZ data is UTF-16LE with its NUL terminator counted,
// REG_DWORD data is four little-endian bytes.
struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<std::byte> data;

  bool operator==(const RegistryValue&) const = default;
};

RegistryValue string_value(std::string name, std::string_view text);
RegistryValue dword_value(std::string name, std::uint32_t number);

// The ten values of the uninstall entry in the order they are written.
std::vector<RegistryValue> uninstall_entry_values(const std::string& folder,
                                                  std::uint32_t estimated_kib);

// Writes one value (write_value); a failure as its Windows error text. The undo puts back the
// value that stood there, or deletes the value when there was none.
[[nodiscard]] std::expected<Undo, std::string> set_registry_value(HKEY key, std::string_view name,
                                                                  DWORD type,
                                                                  std::span<const std::byte> data);

using RegistryValueWriter = std::function<std::expected<Undo, std::string>(
    HKEY key, std::string_view name, DWORD type, std::span<const std::byte> data)>;

// The uninstall key, open for reading and writing, whether this call created it
// (RegCreateKeyExW's disposition), and the undo of a key it created (delete_uninstall_key), so
// that a failed first installation takes away only a key of its own.
using UninstallKey = CreatedKey;

// Creates or opens the uninstall key; a failure as its Windows error text.
[[nodiscard]] std::expected<UninstallKey, std::string> create_uninstall_key();

// Writes all ten values into the open uninstall key, each one attempted even after a failure;
// the first failure's text is the result. `write` is set_registry_value except in tests. The
// undo of every value written goes to `undo` when given: run, it puts the entry back as it
// stood (values the entry does not write are never touched).
[[nodiscard]] std::expected<void, std::string> write_uninstall_entry(
    HKEY key, const std::string& folder, std::uint32_t estimated_kib,
    const RegistryValueWriter& write = set_registry_value, UndoList* undo = nullptr);

// Deletes the uninstall key, unless it has subkeys; failures are ignored.
void delete_uninstall_key();

// Deletes a key under HKEY_CURRENT_USER with its values and every key below it. A key that is
// not there counts as deleted; any other failure is its Windows error text.
[[nodiscard]] std::expected<void, std::string> delete_user_key_tree(std::string_view sub_key);

// AutoUpdate (REG_DWORD 1 or 0) under the settings key.
[[nodiscard]] std::expected<void, std::string> save_auto_update(bool enabled);

}  // namespace quenwick
