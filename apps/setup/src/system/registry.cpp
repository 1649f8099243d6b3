/*
 * Reads and writes the setup's registry values under the current user's key. Values are first
 * built in memory as a name, a type and raw bytes, then handed to a writer together with an open
 * key. Writing the uninstall entry opens its key once and passes each value through that handle.
 * Reading goes the other way: the recorded install folder must match the folder asked about before
 * the recorded version is returned. Windows failures on the writing side come back as text, while
 * on the reading side they become an absent value.
 */
#include "system/registry.h"

#include "lib/command_line.h"
#include "lib/paths.h"
#include "lib/product.h"
#include "lib/text.h"
#include "lib/win_handles.h"
#include "system/lower_case.h"

namespace quenwick {
namespace {

constexpr DWORD kStringBufferBytes = 2048;

// RegCreateKeyExW opens the key when it exists and creates it otherwise, so repeated runs work.
// The handle carries write access only and cannot be used to read values back.
std::expected<UniqueKey, std::string> create_user_key(std::string_view path) {
  UniqueKey key;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, to_wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) {
    return std::unexpected(windows_error_text(hresult_from_win32(status)));
  }
  return key;
}

std::string quoted(std::string_view text) {
  return fill_template("\"{}\"", {text});
}

}  // namespace

std::optional<std::string> read_user_registry_string(std::string_view sub_key,
                                                     std::string_view value_name) {
  wchar_t buffer[kStringBufferBytes / sizeof(wchar_t)] = {};
  // In bytes, not units: 2048 bytes are 1024 units, one of them for the terminator. A longer
  // string makes the call fail instead of being cut.
  DWORD size = kStringBufferBytes;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, to_wide(sub_key).c_str(), to_wide(value_name).c_str(),
                   RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  const std::wstring_view units(buffer, std::size(buffer));
  // Cuts at the first NUL, so the terminator and the zeroed rest of the buffer stay out of the
  // text.
  std::string text = to_utf8(units.substr(0, units.find(L'\0')));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> installed_version_at(const std::string& folder) {
  const std::optional<std::string> location =
      read_user_registry_string(kUninstallKeyPath, "InstallLocation");
  // There is a single entry per user, so without this check the version of an installation
  // elsewhere would be reported for this folder.
  if (!location || !same_folder(*location, folder)) return std::nullopt;
  return read_user_registry_string(kUninstallKeyPath, "DisplayVersion");
}

std::string folder_compare_key(std::string_view path) {
  if (path.empty()) return {};
  std::wstring wide = to_wide(path);
  if (!wide.starts_with(L"\\\\?\\")) {
    // When the path cannot be made absolute, the comparison goes on with the text as given.
    if (std::optional<std::wstring> full = full_path_name(wide)) wide = std::move(*full);
  }
  std::string text = to_utf8(wide);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return unicode_lower(text);
}

bool same_folder(std::string_view a, std::string_view b) {
  // "C:\Apps\Quenwick\" and "c:/apps/quenwick" both give "c:\apps\quenwick" and match. Two empty
  // paths match as well.
  return folder_compare_key(a) == folder_compare_key(b);
}

RegistryValue string_value(std::string name, std::string_view text) {
  const std::wstring units = to_wide(text);
  RegistryValue value{std::move(name), REG_SZ, {}};
  value.data.reserve((units.size() + 1) * 2);
  // Low byte first: "A" becomes 41 00, and the terminator below adds 00 00, four bytes in all.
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
  // Lowest byte first: 0x00012345 is stored as 45 23 01 00.
  for (int shift = 0; shift < 32; shift += 8) {
    value.data.push_back(static_cast<std::byte>((number >> shift) & 0xFF));
  }
  return value;
}

std::vector<RegistryValue> uninstall_entry_values(const std::string& folder,
                                                  std::uint32_t estimated_kib) {
  const std::string program = join_path(folder, kProgramFileName);
  // Quoted so that a folder with spaces stays one argument; the quiet switch is added after the
  // closing quote.
  const std::string uninstaller = quoted(join_path(folder, kUninstallerFileName));
  std::vector<RegistryValue> values;
  values.push_back(string_value("DisplayName", kProductName));
  values.push_back(string_value("DisplayVersion", kVersion));
  values.push_back(string_value("Publisher", kProductName));
  values.push_back(string_value("DisplayIcon", fill_template("{},0", {program})));
  values.push_back(string_value("InstallLocation", folder));
  values.push_back(string_value("UninstallString", uninstaller));
  values.push_back(string_value("QuietUninstallString", uninstaller + " /S"));
  values.push_back(dword_value("NoModify", 1));
  values.push_back(dword_value("NoRepair", 1));
  values.push_back(dword_value("EstimatedSize", estimated_kib));
  return values;
}

std::expected<void, std::string> set_registry_value(HKEY key, std::string_view name, DWORD type,
                                                    std::span<const std::byte> data) {
  // The registry call takes a 32-bit length. Without this check, 0x100000000 bytes would be cast
  // to a length of 0.
  if (data.size() > 0xFFFFFFFFu) {
    return std::unexpected(windows_error_text(hresult_from_win32(ERROR_INVALID_PARAMETER)));
  }
  const LSTATUS status =
      RegSetValueExW(key, to_wide(name).c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (status != ERROR_SUCCESS) {
    return std::unexpected(windows_error_text(hresult_from_win32(status)));
  }
  return {};
}

std::expected<void, std::string> write_uninstall_entry(const std::string& folder,
                                                       std::uint32_t estimated_kib,
                                                       const RegistryValueWriter& write) {
  std::expected<UniqueKey, std::string> key = create_user_key(kUninstallKeyPath);
  if (!key) return std::unexpected(std::move(key.error()));
  std::expected<void, std::string> result;
  for (const RegistryValue& value : uninstall_entry_values(folder, estimated_kib)) {
    std::expected<void, std::string> written =
        write(key->get(), value.name, value.type, value.data);
    // Only the first failure is kept, and the loop goes on, so one refused value does not hold
    // back the rest.
    if (!written && result) result = std::move(written);
  }
  return result;
}

std::expected<void, std::string> save_auto_update(bool enabled) {
  std::expected<UniqueKey, std::string> key = create_user_key(kSettingsKeyPath);
  if (!key) return std::unexpected(std::move(key.error()));
  // Built by the same helper as the uninstall entry's numbers, which gives the four-byte form that
  // REG_DWORD needs.
  const RegistryValue value = dword_value("AutoUpdate", enabled ? 1 : 0);
  return set_registry_value(key->get(), value.name, value.type, value.data);
}

}  // namespace quenwick
