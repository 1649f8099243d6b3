#include "payload/temp_file.h"

#include <windows.h>

#include "base/disk_changes.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "base/random_text.h"
#include "base/text.h"

namespace quenwick {

PayloadFile::~PayloadFile() {
  if (!handle) return;
  handle.reset();
  note_disk_change(DiskChange::FileDeleted, to_wide(path));
}

std::expected<PayloadFile, std::string> create_temp_file(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    const std::string path = join_path(folder, ".tmp" + random_letters_and_digits(6));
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
