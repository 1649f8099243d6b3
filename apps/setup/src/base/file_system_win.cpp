/*
 * Answers questions about paths with short-lived handles or attribute queries, converting UTF-8 to
 * wide text on the way in and back on the way out. Failures become false or an absent value,
 * except that the temporary folder lookup returns the system's error text. The identity query
 * works on the caller's handle and leaves it open.
 */
#include "base/file_system.h"

#include <windows.h>

#include <cstdint>

#include "base/os_error.h"
#include "base/text.h"
#include "base/win_handles.h"

namespace quenwick {

bool path_exists(std::string_view path) {
  // No access rights are asked for, so a file that another process holds open (a running
  // program) can be queried too; backup semantics lets the same call open a folder.
  const UniqueHandle handle(
      CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(handle);
}

bool is_directory(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> read_small_file(std::string_view path, std::size_t limit) {
  const UniqueHandle file(CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return std::nullopt;
  }
  std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  // One read may return fewer bytes than asked. A read of 0 before the measured size means the
  // file has shrunk, so the result is absent rather than padded with nulls.
  while (done < data.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &read,
                  nullptr) ||
        read == 0) {
      return std::nullopt;
    }
    done += read;
  }
  return data;
}

std::optional<FileIdentity> open_file_identity(void* handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(static_cast<HANDLE>(handle), &information)) return std::nullopt;
  // The high half fills the upper 32 bits: high 1 and low 5 give 4294967301.
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::expected<std::string, std::string> temp_folder() {
  using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up once at run time, because a direct import would keep the program from starting where
  // the function is missing.
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length =
      get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  // A success counts no terminating null, so at most 261 fits the 262 characters. A larger result
  // is the size needed, and sets no error of its own.
  if (length == 0 || length > MAX_PATH + 1) {
    const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return std::unexpected(os_error_text(error));
  }
  return to_utf8(std::wstring_view(buffer, length));
}

}  // namespace quenwick
