#include "payload/temp_file.h"

#include <windows.h>

#include "base/os_error.h"
#include "base/paths.h"
#include "base/random_text.h"
#include "base/text.h"

namespace quenwick {

std::expected<PayloadFile, std::string> create_temp_file(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    const std::string path = join_path(folder, ".tmp" + random_letters_and_digits(6));
    // Deleted on close: no way out of the run, a killed process included, can leave the file
    // behind, and no other program can keep it by opening it without delete sharing.
    std::expected<NewFile, DWORD> file = create_file(to_wide(path), NewFileKind::Temporary);
    if (file) return PayloadFile{std::move(*file), path};
    const DWORD error = file.error();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 15) {
      return std::unexpected(path_error_text(os_error_text(error), path));
    }
  }
}

std::expected<void, std::string> write_all(const PayloadFile& file,
                                           std::span<const std::uint8_t> data) {
  if (auto written = file.temp.write(std::as_bytes(data)); !written) {
    // A write the system accepted nothing of has no error of its own.
    const DWORD error = written.error() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : written.error();
    return std::unexpected(path_error_text(os_error_text(error), file.path));
  }
  return {};
}

}  // namespace quenwick
