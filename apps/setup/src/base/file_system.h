// File-system questions shared by the modules that place and look for program files. Nothing
// here changes the disk: the changes are in changes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick {

// Whether the path's metadata can be read, following links (a link to a missing target does
// not exist). Any failure, a missing parent folder or denied access included, counts as absent.
bool path_exists(std::string_view path);

// Whether the path names an existing folder (a drive root included).
bool is_directory(std::string_view path);

// The whole content of a file of at most `limit` bytes; absent when the file cannot be read or
// is larger.
std::optional<std::string> read_small_file(std::string_view path, std::size_t limit);

// Which file a name leads to, independently of the name: the volume's serial number and the
// file's index on that volume. A file keeps its identity when it is renamed within its volume;
// another file put in its place has another one.
struct FileIdentity {
  std::uint32_t volume_serial = 0;
  std::uint64_t file_index = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file open as `handle` (a Windows file handle with at least
// FILE_READ_ATTRIBUTES access); absent when the system cannot say it.
std::optional<FileIdentity> open_file_identity(void* handle);

// The temporary folder as GetTempPath2W reports it (GetTempPathW where the system has no
// GetTempPath2W), with its trailing backslash; the error is the OS error text.
[[nodiscard]] std::expected<std::string, std::string> temp_folder();

}  // namespace quenwick
