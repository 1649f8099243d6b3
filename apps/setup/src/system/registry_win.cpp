#include "system/registry.h"

#include <utility>

#include "base/disk_changes.h"
#include "base/paths.h"
#include "base/product.h"
#include "base/text.h"
#include "base/win_handles.h"
#include "system/lower_case.h"
#include "system/uninstall_commands.h"

namespace quenwick {
namespace {

constexpr DWORD kStringBufferBytes = 2048;

// The key and whether this call created it.
[[nodiscard]] std::expected<std::pair<UniqueKey, bool>, std::string> create_user_key(
    std::string_view path, REGSAM access) {
  UniqueKey key;
  DWORD disposition = 0;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      access, nullptr, key.put(), &disposition);
  if (status != ERROR_SUCCESS) {
    return std::unexpected(windows_error_text(hresult_from_win32(status)));
  }
  const bool created = disposition == REG_CREATED_NEW_KEY;
  if (created) note_disk_change(DiskChange::KeyCreated, to_wide(path));
  return std::pair(std::move(key), created);
}

// A value's type and data; absent when there is none; an error for any other failure.
[[nodiscard]] std::expected<std::optional<RegistryValue>, LSTATUS> read_value(
    HKEY key, const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  // The data may change between the size query and the read: a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    RegistryValue value{name, type, std::vector<std::byte>(size)};
    status = RegQueryValueExW(key, wide_name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data.data()), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    value.type = type;
    value.data.resize(size);
    return value;
  }
  return std::unexpected(ERROR_MORE_DATA);
}

}  // namespace

std::optional<std::string> read_user_registry_string(std::string_view sub_key,
                                                     std::string_view value_name) {
  wchar_t buffer[kStringBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = kStringBufferBytes;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, to_wide(sub_key).c_str(), to_wide(value_name).c_str(),
                   RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  const std::wstring_view units(buffer, std::size(buffer));
  std::string text = to_utf8(units.substr(0, units.find(L'\0')));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> installed_version_at(const std::string& folder) {
  const std::optional<std::string> location =
      read_user_registry_string(kUninstallKeyPath, "InstallLocation");
  if (!location || !same_folder(*location, folder)) return std::nullopt;
  return read_user_registry_string(kUninstallKeyPath, "DisplayVersion");
}

std::string folder_compare_key(std::string_view path) {
  if (path.empty()) return {};
  std::wstring wide = to_wide(path);
  if (!wide.starts_with(L"\\\\?\\")) {
    if (std::optional<std::wstring> full = full_path_name(wide)) wide = std::move(*full);
  }
  std::string text = to_utf8(wide);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return unicode_lower(text);
}

bool same_folder(std::string_view a, std::string_view b) {
  return folder_compare_key(a) == folder_compare_key(b);
}

RegistryValue string_value(std::string name, std::string_view text) {
  const std::wstring units = to_wide(text);
  RegistryValue value{std::move(name), REG_SZ, {}};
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
  values.push_back(string_value("DisplayIcon", fill_template("{},0", {program})));
  values.push_back(string_value("InstallLocation", folder));
  values.push_back(string_value("UninstallString", uninstall_command_line(folder)));
  values.push_back(string_value("QuietUninstallString", quiet_uninstall_command_line(folder)));
  values.push_back(dword_value("NoModify", 1));
  values.push_back(dword_value("NoRepair", 1));
  values.push_back(dword_value("EstimatedSize", estimated_kib));
  return values;
}

std::expected<void, std::string> set_registry_value(HKEY key, std::string_view name, DWORD type,
                                                    std::span<const std::byte> data) {
  if (data.size() > 0xFFFFFFFFu) {
    return std::unexpected(windows_error_text(hresult_from_win32(ERROR_INVALID_PARAMETER)));
  }
  const std::wstring wide_name = to_wide(name);
  const LSTATUS status =
      RegSetValueExW(key, wide_name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
  if (status != ERROR_SUCCESS) {
    return std::unexpected(windows_error_text(hresult_from_win32(status)));
  }
  note_disk_change(DiskChange::ValueWritten, wide_name);
  return {};
}

std::expected<UninstallKey, std::string> create_uninstall_key() {
  auto key = create_user_key(kUninstallKeyPath, KEY_READ | KEY_WRITE);
  if (!key) return std::unexpected(std::move(key.error()));
  return UninstallKey{std::move(key->first), key->second};
}

std::expected<void, std::string> write_uninstall_entry(HKEY key, const std::string& folder,
                                                       std::uint32_t estimated_kib,
                                                       const RegistryValueWriter& write) {
  std::expected<void, std::string> result;
  for (const RegistryValue& value : uninstall_entry_values(folder, estimated_kib)) {
    std::expected<void, std::string> written = write(key, value.name, value.type, value.data);
    if (!written && result) result = std::move(written);
  }
  return result;
}

std::vector<SavedValue> save_uninstall_values(HKEY key) {
  std::vector<SavedValue> saved;
  for (RegistryValue& entry_value : uninstall_entry_values({}, 0)) {
    SavedValue value{std::move(entry_value.name), false, std::nullopt};
    if (auto read = read_value(key, value.name)) {
      value.known = true;
      value.value = std::move(*read);
    }
    saved.push_back(std::move(value));
  }
  return saved;
}

void restore_uninstall_values(const std::vector<SavedValue>& saved) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(kUninstallKeyPath).c_str(), 0, KEY_SET_VALUE,
                    key.put()) != ERROR_SUCCESS) {
    return;
  }
  for (const SavedValue& value : saved) {
    if (!value.known) continue;
    if (value.value) {
      // Putting back is best effort: a value that cannot be written stays as the setup left it.
      (void)set_registry_value(key.get(), value.name, value.value->type, value.value->data);
    } else {
      const std::wstring name = to_wide(value.name);
      if (RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS) {
        note_disk_change(DiskChange::ValueDeleted, name);
      }
    }
  }
}

void delete_uninstall_key() {
  const std::wstring path = to_wide(kUninstallKeyPath);
  if (RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS) {
    note_disk_change(DiskChange::KeyDeleted, path);
  }
}

std::expected<void, std::string> delete_user_key_tree(std::string_view sub_key) {
  // An empty path would name HKEY_CURRENT_USER itself.
  if (sub_key.empty()) return std::unexpected(windows_error_text(E_INVALIDARG));
  const std::wstring path = to_wide(sub_key);
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  if (status == ERROR_SUCCESS) note_disk_change(DiskChange::KeyDeleted, path);
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return std::unexpected(windows_error_text(hresult_from_win32(status)));
}

std::expected<void, std::string> save_auto_update(bool enabled) {
  auto key = create_user_key(kSettingsKeyPath, KEY_WRITE);
  if (!key) return std::unexpected(std::move(key.error()));
  const RegistryValue value = dword_value("AutoUpdate", enabled ? 1 : 0);
  return set_registry_value(key->first.get(), value.name, value.type, value.data);
}

}  // namespace quenwick
