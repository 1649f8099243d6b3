/*
 * Keeps the setup's registry state for the current user and makes its changes reversible. A caller
 * first creates or opens the uninstall key, then passes the open handle to the function that
 * writes the entry, which collects one undo for each value written. Key and value operations go
 * through shared helpers that report a raw status, turned into Windows error text here. Reads give
 * an absent value on failure, and the version lookup relies on the same folder comparison that
 * callers can use directly.
 */
#include "system/registry.h"

#include <utility>

#include "base/changes.h"
#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "system/lower_case.h"
#include "system/uninstall_commands.h"

namespace quenwick {
namespace {

constexpr DWORD kStringBufferBytes = 2048;

// The key, whether this call created it, and the undo of a key it created.
[[nodiscard]] std::expected<CreatedKey, std::string> create_user_key(std::string_view path,
                                                                     REGSAM access) {
  // The status is kept raw up to this point, so the conversion to text happens once for all keys
  // created here.
  std::expected<CreatedKey, LSTATUS> key = create_key(HKEY_CURRENT_USER, to_wide(path), access);
  if (!key) return std::unexpected(windows_error_text(hresult_from_win32(key.error())));
  return std::move(*key);
}

}  // namespace

std::optional<std::string> read_user_registry_string(std::string_view sub_key,
                                                     std::string_view value_name) {
  wchar_t buffer[kStringBufferBytes / sizeof(wchar_t)] = {};
  // The size goes in as bytes: 2048 bytes hold 1023 units and a terminator. A longer string fails
  // the call, so a truncated path or version is never returned.
  DWORD size = kStringBufferBytes;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, to_wide(sub_key).c_str(), to_wide(value_name).c_str(),
                   RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  const std::wstring_view units(buffer, std::size(buffer));
  // The text ends at the first NUL, even if the stored data goes on after it.
  std::string text = to_utf8(units.substr(0, units.find(L'\0')));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> installed_version_at(const std::string& folder) {
  const std::optional<std::string> location =
      read_user_registry_string(kUninstallKeyPath, "InstallLocation");
  // The folder is checked before the version is read, so an entry that describes another folder
  // counts as no installation here. A missing InstallLocation does the same.
  if (!location || !same_folder(*location, folder)) return std::nullopt;
  return read_user_registry_string(kUninstallKeyPath, "DisplayVersion");
}

std::string folder_compare_key(std::string_view path) {
  if (path.empty()) return {};
  std::wstring wide = to_wide(path);
  // A path with this prefix is taken literally by Windows, so it is not normalised; it therefore
  // does not match the same folder written without the prefix.
  if (!wide.starts_with(L"\\\\?\\")) {
    if (std::optional<std::wstring> full = full_path_name(wide)) wide = std::move(*full);
  }
  // Trimming comes after the path is made absolute and takes every trailing separator, so "C:\"
  // becomes "c:". The result is for comparing only and must not be opened as a path.
  std::string text = to_utf8(wide);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return unicode_lower(text);
}

bool same_folder(std::string_view a, std::string_view b) {
  return folder_compare_key(a) == folder_compare_key(b);
}

// The name is stored as given; only the text is converted to bytes.
RegistryValue string_value(std::string name, std::string_view text) {
  const std::wstring units = to_wide(text);
  RegistryValue value{std::move(name), REG_SZ, {}};
  // Room for each unit and the terminator at two bytes each: "ab" needs (2 + 1) * 2 = 6.
  value.data.reserve((units.size() + 1) * 2);
  for (const wchar_t unit : units) {
    value.data.push_back(static_cast<std::byte>(unit & 0xFF));
    value.data.push_back(static_cast<std::byte>((unit >> 8) & 0xFF));
  }
  value.data.push_back(std::byte{0});
  value.data.push_back(std::byte{0});
  return value;
}

RegistryValue dword_value(std::string name, std::uint32_t number) {
  RegistryValue value{std::move(name), REG_DWORD, {}};
  // Four rounds, with shifts 0, 8, 16 and 24: the number 1 becomes 01 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    value.data.push_back(static_cast<std::byte>((number >> shift) & 0xFF));
  }
  return value;
}

std::vector<RegistryValue> uninstall_entry_values(const std::string& folder,
                                                  std::uint32_t estimated_kib) {
  const std::string program = join_path(folder, kProgramFileName);
  std::vector<RegistryValue> values;
  values.push_back(string_value("DisplayName", kProductName));
  values.push_back(string_value("DisplayVersion", kVersion));
  values.push_back(string_value("Publisher", kProductName));
  // The suffix picks the icon at index 0 of the program file.
  values.push_back(string_value("DisplayIcon", fill_template("{},0", {program})));
  values.push_back(string_value("InstallLocation", folder));
  // Both command lines are derived from the folder by shared functions, so they follow the folder
  // that is recorded as InstallLocation.
  values.push_back(string_value("UninstallString", uninstall_command_line(folder)));
  values.push_back(string_value("QuietUninstallString", quiet_uninstall_command_line(folder)));
  values.push_back(dword_value("NoModify", 1));
  values.push_back(dword_value("NoRepair", 1));
  values.push_back(dword_value("EstimatedSize", estimated_kib));
  return values;
}

std::expected<Undo, std::string> set_registry_value(HKEY key, std::string_view name, DWORD type,
                                                    std::span<const std::byte> data) {
  std::expected<Undo, LSTATUS> written = write_value(key, to_wide(name), type, data);
  if (!written) return std::unexpected(windows_error_text(hresult_from_win32(written.error())));
  // The undo is moved out to the caller, who decides whether the change can still be taken back.
  return std::move(*written);
}

std::expected<UninstallKey, std::string> create_uninstall_key() {
  return create_user_key(kUninstallKeyPath, KEY_READ | KEY_WRITE);
}

std::expected<void, std::string> write_uninstall_entry(HKEY key, const std::string& folder,
                                                       std::uint32_t estimated_kib,
                                                       const RegistryValueWriter& write,
                                                       UndoList* undo) {
  std::expected<void, std::string> result;
  // The vector is a temporary that the range-based loop keeps alive until its end, so the
  // references to its values stay valid.
  for (const RegistryValue& value : uninstall_entry_values(folder, estimated_kib)) {
    std::expected<Undo, std::string> written = write(key, value.name, value.type, value.data);
    if (!written) {
      // A later failure does not replace the first one's text. The result can thus be an error
      // although other values were written.
      if (result) result = std::unexpected(std::move(written.error()));
    } else if (undo) {
      // Only values that were really written add an undo, so after a partial failure the list
      // covers exactly what changed. Without a list, the undo is dropped.
      undo->add(std::move(*written));
    }
  }
  return result;
}

void delete_uninstall_key() {
  (void)delete_key(HKEY_CURRENT_USER, to_wide(kUninstallKeyPath));  // failures are ignored
}

std::expected<void, std::string> delete_user_key_tree(std::string_view sub_key) {
  // An empty path would name HKEY_CURRENT_USER itself.
  if (sub_key.empty()) return std::unexpected(windows_error_text(E_INVALIDARG));
  const std::expected<void, LSTATUS> deleted = delete_key_tree(HKEY_CURRENT_USER, to_wide(sub_key));
  // A key that is already gone is success, so a removal can be run again after an earlier one was
  // cut short.
  if (deleted || deleted.error() == ERROR_FILE_NOT_FOUND) return {};
  return std::unexpected(windows_error_text(hresult_from_win32(deleted.error())));
}

std::expected<void, std::string> save_auto_update(bool enabled) {
  auto key = create_user_key(kSettingsKeyPath, KEY_WRITE);
  // Without an open key there is no handle to write through, so the error is returned before the
  // value is built.
  if (!key) return std::unexpected(std::move(key.error()));
  const RegistryValue value = dword_value("AutoUpdate", enabled ? 1 : 0);
  // The preference is kept: its undo is dropped.
  std::expected<Undo, std::string> written =
      set_registry_value(key->key.get(), value.name, value.type, value.data);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace quenwick
