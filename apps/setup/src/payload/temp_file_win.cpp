#include "payload/temp_file.h"

#include <windows.h>
#include <bcrypt.h>

#include "base/disk_changes.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/text.h"
#include "payload/download_rules.h"

namespace quenwick {
namespace {

using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);

std::wstring random_name() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = L".tmp";
  while (name.size() < 10) {
    unsigned char bytes[16];
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Without the system's generator the name is still unique enough with the clock; the
      // file is created new in any case.
      LARGE_INTEGER counter;
      QueryPerformanceCounter(&counter);
      for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(counter.QuadPart ^ GetCurrentProcessId());
        counter.QuadPart = counter.QuadPart * 6364136223846793005ULL + 1442695040888963407ULL;
        counter.QuadPart ^= counter.QuadPart >> 29;
      }
    }
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: larger values are dropped so that every character is equally likely.
      if (b < 248 && name.size() < 10) name.push_back(static_cast<wchar_t>(kAlphabet[b % 62]));
    }
  }
  return name;
}

}  // namespace

std::expected<std::string, std::string> temp_folder() {
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length =
      get_temp_path2 ? get_temp_path2(MAX_PATH + 2, buffer) : GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) {
    const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return std::unexpected(os_error_text(error));
  }
  return to_utf8(std::wstring_view(buffer, length));
}

PayloadFile::~PayloadFile() {
  if (!handle) return;
  handle.reset();
  note_disk_change(DiskChange::FileDeleted, to_wide(path));
}

std::expected<PayloadFile, std::string> create_temp_file(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    const std::string path = join_path(folder, to_utf8(random_name()));
    // Deleted on close: no way out of the run, a killed process included, can leave the file
    // behind, and no other program can keep it by opening it without delete sharing.
    HANDLE handle =
        CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
      note_disk_change(DiskChange::FileCreated, to_wide(path));
      return PayloadFile{UniqueHandle(handle), path};
    }
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 15) {
      return std::unexpected(path_error_text(os_error_text(error), path));
    }
  }
}

std::expected<void, std::string> write_all(const PayloadFile& file,
                                           std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const DWORD piece = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file.handle.get(), data.data(), piece, &written, nullptr)) {
      const DWORD error = GetLastError();
      return std::unexpected(path_error_text(os_error_text(error), file.path));
    }
    if (written == 0) {
      return std::unexpected(path_error_text(os_error_text(ERROR_WRITE_FAULT), file.path));
    }
    data = data.subspan(written);
  }
  return {};
}

}  // namespace quenwick
