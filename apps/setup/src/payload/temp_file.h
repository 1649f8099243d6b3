// The payload file: a new temporary file in the user's temporary folder, named ".tmp" and six
// random letters and digits, marked temporary, open for reading and writing, and shareable for
// reading, writing and deleting. The system deletes it when its last handle closes, also when
// the process is killed; a program that wants to open it meanwhile must share deletion too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/changes.h"
#include "base/file_system.h"  // temp_folder

namespace quenwick {

// Owns the payload file; closing it deletes the file (a temporary NewFile, which reports the
// deletion as a change to the disk when it closes).
struct PayloadFile {
  PayloadFile(NewFile file, std::string file_path)
      : temp(std::move(file)), path(std::move(file_path)) {}
  PayloadFile(PayloadFile&&) noexcept = default;
  PayloadFile& operator=(PayloadFile&&) = delete;

  NewFile temp;
  std::string path;
};

// Creates the file in `folder`; never opens an existing one (a name that is taken is drawn
// again). The error is "{os error text} at path {quoted path}".
[[nodiscard]] std::expected<PayloadFile, std::string> create_temp_file(const std::string& folder);

// Writes all of `data` at the file's current position; the error is
// "{os error text} at path {quoted path}".
[[nodiscard]] std::expected<void, std::string> write_all(const PayloadFile& file,
                                                         std::span<const std::uint8_t> data);

}  // namespace quenwick
